#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/media/HLSPlaylistCut.h"

namespace platform {
namespace {

const char* const kFragments =
    "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:40\n"
    "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
    "#EXTINF:1.0,\n0.m4s\n#EXTINF:1.0,\n1.m4s\n#EXT-X-DISCONTINUITY\n#EXTINF:0.5,\n2.m4s\n"
    "#EXT-X-ENDLIST\n";

// A cut keeps every tag and the segments from the one it starts at, with their durations; the
// media sequence moves on by the segments left out (a key's default IV is a segment's sequence
// number), and one is written where the playlist had none.
TEST(HLSPlaylistCutTest, ACutKeepsTheTagsAndMovesTheSequenceOn) {
  const struct {
    std::string text;
    std::size_t first;
    std::optional<std::string> cut;
  } cases[] = {
      {kFragments, 0,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:40\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
       "#EXTINF:1.0,\n0.m4s\n#EXTINF:1.0,\n1.m4s\n#EXT-X-DISCONTINUITY\n#EXTINF:0.5,\n2.m4s\n"
       "#EXT-X-ENDLIST\n"},
      {kFragments, 2,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:42\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
       "#EXT-X-DISCONTINUITY\n#EXTINF:0.5,\n2.m4s\n#EXT-X-ENDLIST\n"},
      {"\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,\r\na.ts\r\n#EXTINF:1,\r\nb.ts\r\n", 1,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1,\nb.ts\n"},
      {kFragments, 3, std::nullopt},
      {"#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\na.mp4\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\na."
       "mp4\n",
       1, std::nullopt},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " from " + std::to_string(c.first));
    EXPECT_EQ(HLSPlaylistCut::from(c.text, c.first), c.cut);
  }
}

// Lines of form feeds or vertical tabs between segments are blank to the playlist's reader, so
// the cut counts no segment there either: it starts at the segment the schedule calls `first`.
TEST(HLSPlaylistCutTest, ALineOfFormFeedsOrVerticalTabsIsNoSegment) {
  const std::string text =
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:40\n#EXTINF:1,\n0.m4s\n\f\n#EXTINF:1,\n1.m4s\n\v\v\n"
      "#EXTINF:1,\n2.m4s\n \f\v\t\n#EXTINF:1,\n3.m4s\n";
  EXPECT_EQ(HLSPlaylistCut::from(text, 2),
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:42\n\n\n#EXTINF:1,\n2.m4s\n\n#EXTINF:1,\n3.m4s\n");
  EXPECT_EQ(HLSPlaylistCut::from(text, 4), std::nullopt) << "four segments, as the schedule has";
}

// A cut may also end: a recording of a spliced lecture is read apart from the one after it.
TEST(HLSPlaylistCutTest, ACutEndsBeforeTheSegmentItIsToldTo) {
  const struct {
    std::size_t first;
    std::size_t end;
    std::optional<std::string> cut;
  } cases[] = {
      {0, 2,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:40\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
       "#EXTINF:1.0,\n0.m4s\n#EXTINF:1.0,\n1.m4s\n#EXT-X-DISCONTINUITY\n#EXT-X-ENDLIST\n"},
      {1, 2,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:41\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
       "#EXTINF:1.0,\n1.m4s\n#EXT-X-DISCONTINUITY\n#EXT-X-ENDLIST\n"},
      // An end beyond the last segment cuts nothing off.
      {2, 99,
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:42\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
       "#EXT-X-DISCONTINUITY\n#EXTINF:0.5,\n2.m4s\n#EXT-X-ENDLIST\n"},
      {1, 1, std::nullopt},
      {2, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.end));
    EXPECT_EQ(HLSPlaylistCut::between(kFragments, c.first, c.end), c.cut);
  }
}

TEST(HLSPlaylistCutTest, FragmentsAreSegmentsThatBeginFromAnInitSection) {
  EXPECT_TRUE(HLSPlaylistCut::hasInitSection(kFragments));
  EXPECT_TRUE(HLSPlaylistCut::hasInitSection("#EXTM3U\r\n  #EXT-X-MAP:URI=\"i.mp4\"\r\n"));
  EXPECT_FALSE(HLSPlaylistCut::hasInitSection("#EXTM3U\n#EXTINF:1,\nmap.ts\n# EXT-X-MAP:x\n"));
}

}  // namespace
}  // namespace platform
