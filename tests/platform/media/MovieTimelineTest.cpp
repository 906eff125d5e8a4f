#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/media/MovieTimeline.h"

namespace platform {
namespace {

const char* const kSpliced =
    "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-DISCONTINUITY\n#EXTINF:1.5,\na0.ts\n#EXTINF:1.5,\n"
    "a1.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb0.ts\n#EXTINF:0.5,\nb1.ts\n#EXTINF:1,\nb2.ts\n"
    "#EXT-X-DISCONTINUITY\n#EXTINF:4,\nc0.ts\n";

std::vector<std::string> partsOf(const MovieTimeline& timeline) {
  std::vector<std::string> parts;
  for (const auto& part : timeline.parts()) {
    parts.push_back(std::to_string(part.first) + "-" + std::to_string(part.end) + "@" +
                    std::to_string(part.start).substr(0, 3));
  }
  return parts;
}

// Each recording of a spliced lecture is a part, starting at the sum of the durations before it
// (a discontinuity before the first segment splices nothing); a playlist that cannot be cut
// after its first segment is one part, read from its start.
TEST(MovieTimelineTest, ASplicedLecturesRecordingsArePartsPlacedByTheDurationsBeforeThem) {
  const struct {
    std::string text;
    std::vector<std::string> parts;
  } cases[] = {
      {kSpliced, {"0-2@0.0", "2-5@3.0", "5-6@6.5"}},
      {"#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n", {"0-2@0.0"}},
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\n#EXTINF:1,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\nb."
       "ts\n",
       {"0-2@0.0"}},
      {"#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:9@0\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\n"
       "#EXT-X-BYTERANGE:9@9\na.ts\n",
       {"0-2@0.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<MovieTimeline> timeline = MovieTimeline::read(c.text);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(partsOf(*timeline), c.parts);
  }
  EXPECT_FALSE(MovieTimeline::read("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"));
}

TEST(MovieTimelineTest, SegmentsAndPartsAreFoundByThePlaylistsClock) {
  MovieTimeline timeline = *MovieTimeline::read(kSpliced);
  const struct {
    double seconds;
    std::size_t segment;
    std::size_t part;
  } cases[] = {{-1, 0, 0},  {0, 0, 0},   {2.9, 1, 0}, {3.0, 2, 1},
               {5.4, 3, 1}, {5.5, 4, 1}, {6.5, 5, 2}, {100, 5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timeline.segmentAt(c.seconds), c.segment);
    EXPECT_EQ(timeline.partOf(timeline.segmentAt(c.seconds)), c.part);
  }
  EXPECT_DOUBLE_EQ(timeline.segmentStart(4), 5.5);
  EXPECT_DOUBLE_EQ(timeline.duration(), 10.5);
  EXPECT_DOUBLE_EQ(timeline.longestSegment(), 4);
}

// The demuxer reads one part at a time, from the segment it starts at to the part's end, and
// never waits for a reload; a playlist of one part starting at its first segment goes whole.
TEST(MovieTimelineTest, TheDemuxerIsGivenOnePartFromWhereItStarts) {
  MovieTimeline timeline = *MovieTimeline::read(kSpliced);
  EXPECT_EQ(timeline.played(3),
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:10\n#EXT-X-DISCONTINUITY\n#EXT-X-DISCONTINUITY\n"
            "#EXTINF:0.5,\nb1.ts\n#EXTINF:1,\nb2.ts\n#EXT-X-DISCONTINUITY\n\n#EXT-X-ENDLIST\n");
  EXPECT_EQ(timeline.played(0),
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-DISCONTINUITY\n#EXTINF:1.5,\na0.ts\n"
            "#EXTINF:1.5,\na1.ts\n#EXT-X-DISCONTINUITY\n#EXT-X-DISCONTINUITY\n\n#EXT-X-ENDLIST\n");
  const std::string whole = "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(MovieTimeline::read(whole)->played(0), whole);
  EXPECT_EQ(MovieTimeline::read(whole)->startFor(1), 1u);
  const std::string unCuttable =
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n";
  EXPECT_EQ(MovieTimeline::read(unCuttable)->startFor(1), 0u);
  EXPECT_EQ(MovieTimeline::read(unCuttable)->played(0), unCuttable + "\n#EXT-X-ENDLIST\n");
}

}  // namespace
}  // namespace platform
