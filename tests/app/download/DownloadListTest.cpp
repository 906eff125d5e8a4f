#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "download/DownloadList.h"
#include "download/HTMLAttributes.h"
#include "download/LectureURL.h"
#include "download/M3U8.h"
#include "download/XPathDocument.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

using Strings = std::vector<std::string>;

Strings entries(const std::optional<std::string>& text) {
  Strings names;
  auto playlist = M3U8::create(text);
  for (const auto& file : playlist->m3u8Files()) names.push_back(file->fileName());
  return names;
}

// The files tags name, and the key and IV each entry is ciphered with ("-" for none).
TEST(M3U8Test, TagFilesAndKeysTable) {
  const std::string iv1 = std::string(15, '\0') + '\x01';
  const std::string ivTag("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\xff", 16);
  const struct {
    const char* text;
    Strings tagFiles;
    Strings keys;  // per entry: the key URI, "-" for none
    std::vector<std::string> ivs;
  } cases[] = {
      // An init segment, a key whose IV is the media sequence number, a key rotated, none.
      {"#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\na.m4s\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"k,2.key\",IV=0x000102030405060708090A0B0C0D0Eff\nb.m4s\n"
       "#EXT-X-KEY:METHOD=NONE\nc.m4s\n",
       {"init.mp4", "k1.key", "k,2.key"},
       {"k1.key", "k,2.key", "-"},
       {iv1, ivTag, ""}},
      // The same key named twice is one file; a tag without a URI names none; a short IV is the
      // bytes it gives, then zeros, as the player reads it.
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x12\na.ts\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\nb.ts\n#EXT-X-MAP:BYTERANGE=\"10@0\"\n",
       {"k.key"},
       {"k.key", "k.key"},
       {std::string("\x12") + std::string(15, '\0'), iv1}},
      // A key of another method is fetched as the player fetches it, but deciphers nothing here.
      {"#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"s.key\"\na.ts\n", {"s.key"}, {"-"}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto playlist = M3U8::create(std::string(c.text));
    Strings tagFiles, keys;
    std::vector<std::string> ivs;
    for (const auto& file : playlist->tagFiles()) tagFiles.push_back(file.uri);
    for (const auto& file : playlist->m3u8Files()) {
      keys.push_back(file->key() ? file->key()->uri : "-");
      ivs.push_back(file->key() ? file->key()->iv : "");
    }
    EXPECT_EQ(tagFiles, c.tagFiles);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(ivs, c.ivs);
    // Each tag's URI is rewritten in place, quoted, the rest of the tag as it was.
    std::string rewritten = M3U8::rewriteEntries(
        c.text, [](std::size_t, const std::string& entry) { return entry; },
        [](const std::string& uri) { return "local-" + uri; });
    for (const auto& uri : c.tagFiles)
      EXPECT_NE(rewritten.find("URI=\"local-" + uri + "\""), std::string::npos) << rewritten;
  }
}

// What each tag names, read as the player's playlist reader reads it (every case here was played
// through the player's library with a right and a wrong key or file in turn), and the tag the
// stored playlist writes for it, which must read the same way and name only the stored file.
TEST(M3U8Test, FileTagsAreReadAsThePlayersReaderReadsThem) {
  const struct {
    const char* tag;
    Strings tagFiles;
    const char* keyOfEntry;  // "-" for none
    const char* problem;     // empty when the player plays the tag
  } cases[] = {
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",URI=\"http://other/k.bin\"",
       {"http://other/k.bin"},
       "http://other/k.bin",
       ""},
      {"#EXT-X-KEY:METHOD=AES-128 URI=\"k.bin\"", {"k.bin"}, "k.bin", ""},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"a.bin\"URI=\"k.bin\"", {"k.bin"}, "k.bin", ""},
      {"#EXT-X-KEY:,METHOD=AES-128,URI=k.bin,IV=0x01", {"k.bin"}, "k.bin", ""},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\\.b\\\"in\"", {"k.b\"in"}, "k.b\"in", ""},
      {"#EXT-X-KEY:METHOD=NONE,METHOD=AES-128,uri=\"x.bin\",URI=\"k.bin\"", {"k.bin"}, "k.bin", ""},
      // Names are matched whole, in their case: these name no key at all.
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",METHOD=NONE", {}, "-", ""},
      {"#EXT-X-KEY:METHOD=NONE,URI=\"http://other/k.bin\"", {}, "-", ""},
      {"#EXT-X-KEY:METHOD=aes-128,URI=\"k.bin\"", {}, "-", ""},
      // A key the player fetches but that ciphers whole segments only with AES-128.
      {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"s.bin\"", {"s.bin"}, "-", ""},
      {"#EXT-X-MAP:,URI=s.mp4", {"s.mp4"}, "-", ""},
      {"#EXT-X-MAP:URI=\"a.mp4\" URI=\"http://other/s.mp4\",BYTERANGE=\"10@0\"",
       {"http://other/s.mp4"},
       "-",
       ""},
      // What the player cannot play at all.
      {"#EXT-X-KEY:METHOD=AES-128,uri=\"k.bin\"", {}, "-", "an #EXT-X-KEY without a URI"},
      {"#EXT-X-MAP:BYTERANGE=\"10@0\"", {}, "-", "an #EXT-X-MAP without a URI"},
      {"#EXT-X-MAP:URI = \"s.mp4\"", {}, "-", "an #EXT-X-MAP without a URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string text = std::string("#EXTM3U\n") + c.tag + "\n#EXTINF:1,\na.ts\n";
    auto playlist = M3U8::create(text);
    Strings tagFiles;
    for (const auto& file : playlist->tagFiles()) tagFiles.push_back(file.uri);
    EXPECT_EQ(tagFiles, c.tagFiles);
    const auto& key = playlist->m3u8Files().at(0)->key();
    EXPECT_EQ(key ? key->uri : "-", c.keyOfEntry);
    EXPECT_EQ(playlist->problem(), c.problem);
    if (!playlist->problem().empty()) continue;
    // Stored, the tag names the stored file only, and reads as the fetched one did.
    const std::string stored = M3U8::rewriteEntries(
        text, [](std::size_t, const std::string& entry) { return entry; },
        [](const std::string& uri) { return "local-" + std::to_string(uri.size()) + ".bin"; });
    auto reread = M3U8::create(stored);
    Strings local;
    for (const auto& uri : c.tagFiles)
      local.push_back("local-" + std::to_string(uri.size()) + ".bin");
    Strings storedFiles;
    for (const auto& file : reread->tagFiles()) storedFiles.push_back(file.uri);
    EXPECT_EQ(storedFiles, local) << stored;
    EXPECT_EQ(stored.find("other"), std::string::npos) << stored;
    const auto& storedKey = reread->m3u8Files().at(0)->key();
    EXPECT_EQ(storedKey.has_value(), key.has_value()) << stored;
    if (key && storedKey) {
      EXPECT_EQ(storedKey->iv, key->iv) << stored;
    }
  }
}

TEST(M3U8Test, EntriesTable) {
  struct Case {
    std::optional<std::string> text;
    Strings expected;
  };
  const Case cases[] = {
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:9.0,\n0.ts\n#EXTINF:9.0,\n1.ts\n#EXT-X-"
       "ENDLIST\n",
       {"0.ts", "1.ts"}},
      {"#EXTM3U\r\n#EXTINF:9.0,\r\n0.ts\r\n#EXTINF:9.0,\r\n1.ts\r\n", {"0.ts", "1.ts"}},
      {"#EXTM3U\n# a comment line\n\n0.ts\n#another comment\n0.ts", {"0.ts", "0.ts"}},
      {"\xEF\xBB\xBF#EXTM3U\nhttp://cdn.example/x/0.ts\n", {"http://cdn.example/x/0.ts"}},
      {"#EXTM3U\n#EXT-X-ENDLIST\n", {}},
      // Blanks around an entry are not part of it; a line of blanks is a blank line.
      {"#EXTM3U\n#EXTINF:9.0,\n0.ts \n#EXTINF:9.0,\n\t1.ts\t\r\n \t \n  # comment\n",
       {"0.ts", "1.ts"}},
      {"", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(c.text), c.expected) << c.text.value_or("<absent>");
}

TEST(M3U8Test, OnlyATextThatStartsWithTheHeaderLineIsAPlaylist) {
  // Blank lines and blanks before the header are skipped, as players skip them.
  for (const char* playlist : {"#EXTM3U\n0.ts\n", "#EXTM3U\r\n0.ts\r\n", "#EXTM3U", "#EXTM3U \n",
                               "\xEF\xBB\xBF#EXTM3U\n0.ts\n", "\n#EXTM3U\n0.ts\n", " #EXTM3U\n",
                               "\xEF\xBB\xBF\r\n\t \n#EXTM3U\n0.ts\n"})
    EXPECT_TRUE(M3U8::hasPlaylistHeader(playlist)) << playlist;
  for (const char* other :
       {"", "0.ts\n", "\n\n", "x\n#EXTM3U\n0.ts\n", "#EXTM3U8\n", "#extm3u\n",
        "<html><head><title>Sign in to the network</title></head>\n<body>\n#EXTM3U\n</body>",
        "#EXT-X-VERSION:3\n#EXTM3U\n"})
    EXPECT_FALSE(M3U8::hasPlaylistHeader(other)) << other;
}

TEST(M3U8Test, RewritingReplacesEntryLinesOnly) {
  const std::string text =
      "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:1\r\n# note\r\n\r\n#EXTINF:0.5,\r\na/0.ts\r\n"
      "#EXTINF:0.5,\nhttp://h/b/0.ts\n1.ts";
  std::vector<std::pair<std::size_t, std::string>> seen;
  std::string rewritten =
      M3U8::rewriteEntries(text, [&](std::size_t index, const std::string& entry) {
        seen.emplace_back(index, entry);
        return "n" + std::to_string(index) + ".ts";
      });
  EXPECT_EQ(rewritten,
            "#EXTM3U\r\n#EXT-X-TARGETDURATION:1\r\n# note\r\n\r\n#EXTINF:0.5,\r\nn0.ts\r\n"
            "#EXTINF:0.5,\nn1.ts\nn2.ts");
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{
                      {0, "a/0.ts"}, {1, "http://h/b/0.ts"}, {2, "1.ts"}}));
}

TEST(LectureURLTest, ResolveTable) {
  const std::string playlist = "http://media.example/v/2014/9001/index.m3u8";
  struct Case {
    std::string reference;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"0.ts", "http://media.example/v/2014/9001/0.ts"},
      {"low/0.ts", "http://media.example/v/2014/9001/low/0.ts"},
      {"http://cdn.example/a/0.ts", "http://cdn.example/a/0.ts"},
      {"https://cdn.example/a/0.ts", "https://cdn.example/a/0.ts"},
      {"HTTPS://cdn.example/a/0.ts", "HTTPS://cdn.example/a/0.ts"},
      {"//cdn.example/a/0.ts", "http://cdn.example/a/0.ts"},
      {"/static/0.ts", "http://media.example/static/0.ts"},
      {"../0.ts", "http://media.example/v/2014/0.ts"},
      {"./low/../0.ts", "http://media.example/v/2014/9001/0.ts"},
      {"../../../../../0.ts", "http://media.example/0.ts"},
      {"http://cdn.example/a/./b/../0.ts", "http://cdn.example/a/0.ts"},
      {"?part=2", "http://media.example/v/2014/9001/index.m3u8?part=2"},
      // A fragment alone names the document itself.
      {"#top", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"javascript:void(0)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LectureURL::resolve(playlist, c.reference), c.expected) << c.reference;
  EXPECT_EQ(LectureURL::resolve("https://secure.example/p/n.html", "//cdn.example/x.js"),
            "https://cdn.example/x.js");
}

TEST(LectureURLTest, StorableNamesAndFetchableUrls) {
  for (const char* bad : {"", ".", "..", "\r", "0.ts\r", "a\tb", "\x7f"})
    EXPECT_FALSE(LectureURL::isStorableFileName(bad)) << bad;
  EXPECT_TRUE(LectureURL::isStorableFileName("0.ts"));
  EXPECT_TRUE(LectureURL::isFetchable("http://h/x"));
  EXPECT_TRUE(LectureURL::isFetchable("https://h:8080/x"));
  EXPECT_FALSE(LectureURL::isFetchable("http:///x"));
  EXPECT_FALSE(LectureURL::isFetchable("ftp://h/x"));
  EXPECT_FALSE(LectureURL::isFetchable("index.m3u8"));
}

TEST(LectureURLTest, PathFileNamesLeaveQueryAndFragmentOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a/0.ts", "0.ts"},
      {"http://h/a/0.ts?token=x/y", "0.ts"},
      {"http://h/a/fig.png#top", "fig.png"},
      {"http://h/a/?x=1", ""},
      {"http://h", "h"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(LectureURL::pathFileName(url), name) << url;
}

TEST(LectureURLTest, NamesAreEscapedForAServerThatDecodesEveryRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"0.ts", "0.ts"},
      {"a-b_c~d.m3u8", "a-b_c~d.m3u8"},
      {"seg%200.ts", "seg%25200.ts"},
      {"%E7%AC%AC1.ts", "%25E7%25AC%25AC1.ts"},
      {"第1.ts", "%E7%AC%AC1.ts"},
      {"a b+c.ts", "a%20b%2Bc.ts"},
      {"x.m3u8?t=1#f", "x.m3u8%3Ft%3D1%23f"},
      {"a%2Fb", "a%252Fb"},
  };
  for (const auto& [name, escaped] : cases) EXPECT_EQ(LectureURL::escapedForPath(name), escaped);
}

TEST(LectureURLTest, FittingANameKeepsItsExtensionAndWholeCharacters) {
  const std::string chinese = "讲";  // three bytes
  struct Case {
    std::string name;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"0.ts", 255, "0.ts"},
      {std::string(255, 'a'), 255, std::string(255, 'a')},
      {std::string(300, 'a') + ".ts", 255, std::string(252, 'a') + ".ts"},
      {std::string(300, 'a'), 40, std::string(40, 'a')},
      // An extension longer than 16 bytes is not worth keeping.
      {"a." + std::string(40, 'x'), 32, "a." + std::string(30, 'x')},
      // 13 characters of 3 bytes plus ".ts" in 40 bytes: 12 whole characters stay.
      {[&] {
         std::string s;
         for (int i = 0; i < 13; ++i) s += chinese;
         return s + ".ts";
       }(),
       40,
       [&] {
         std::string s;
         for (int i = 0; i < 12; ++i) s += chinese;
         return s + ".ts";
       }()},
  };
  for (const auto& c : cases) {
    std::string fitted = LectureURL::fitFileName(c.name, c.limit);
    EXPECT_EQ(fitted, c.expected) << c.name.size() << " bytes in " << c.limit;
    EXPECT_LE(fitted.size(), c.limit);
  }
}

TEST(DownloadListTest, PlaylistEntriesFollowThePlaylistUrl) {
  auto list = DownloadList::create();
  const std::string url = "http://m.example/v/9001/index.m3u8";
  ASSERT_TRUE(list->addPlaylistFiles(
      url,
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n0.ts\n#EXTINF:10,\n0.ts\n"
      "#EXTINF:10,\nhttp://cdn.example/x/1.ts\n"));
  EXPECT_EQ(list->arryList(),
            (Strings{url, "http://m.example/v/9001/0.ts", "http://m.example/v/9001/0.ts",
                     "http://cdn.example/x/1.ts"}));
  // The same file twice is one stored file.
  EXPECT_EQ(list->fileNames(), (Strings{"index.m3u8", "0.ts", "0.ts", "1.ts"}));
  EXPECT_EQ(list->storedPlaylist(),
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n0.ts\n#EXTINF:10,\n0.ts\n"
            "#EXTINF:10,\n1.ts\n");
}

TEST(DownloadListTest, DotSegmentsOfEntriesKeysAndInitsAreResolvedAsThePlayerResolvesThem) {
  auto list = DownloadList::create();
  const std::string url = "http://m.example/v/9001/hd/index.m3u8";
  ASSERT_TRUE(list->addPlaylistFiles(
      url,
      "#EXTM3U\n#EXT-X-MAP:URI=\"../init.mp4\",BYTERANGE=\"10@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"./../../keys/k.key\"\n"
      "#EXTINF:10,\n../0.ts\n#EXTINF:10,\n./1.ts\n#EXTINF:10,\n../../../../2.ts\n"
      "#EXTINF:10,\n../hd/./1.ts\n"));
  EXPECT_EQ(list->arryList(),
            (Strings{url, "http://m.example/v/9001/init.mp4", "http://m.example/v/keys/k.key",
                     "http://m.example/v/9001/0.ts", "http://m.example/v/9001/hd/1.ts",
                     "http://m.example/2.ts", "http://m.example/v/9001/hd/1.ts"}));
  EXPECT_EQ(list->fileNames(),
            (Strings{"index.m3u8", "init.mp4", "k.key", "0.ts", "1.ts", "2.ts", "1.ts"}));
  EXPECT_EQ(list->storedPlaylist(),
            "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"10@0\"\n"
            "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
            "#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\n#EXTINF:10,\n2.ts\n#EXTINF:10,\n1.ts\n");
}

TEST(DownloadListTest, APlaylistWithABlankAfterEachEntryIsListedAsPlayersStreamIt) {
  auto list = DownloadList::create();
  const std::string url = "http://m.example/v/9001/index.m3u8";
  ASSERT_TRUE(list->addPlaylistFiles(
      url, "#EXTM3U \n#EXTINF:10,\n0.ts \n#EXTINF:10,\nhttp://cdn.example/x/1.ts \r\n"));
  EXPECT_EQ(list->arryList(),
            (Strings{url, "http://m.example/v/9001/0.ts", "http://cdn.example/x/1.ts"}));
  EXPECT_EQ(list->fileNames(), (Strings{"index.m3u8", "0.ts", "1.ts"}));
  EXPECT_EQ(list->storedPlaylist(), "#EXTM3U \n#EXTINF:10,\n0.ts\n#EXTINF:10,\n1.ts\r\n");
}

TEST(DownloadListTest, EveryFileOfALectureGetsItsOwnStoredName) {
  auto list = DownloadList::create();
  const std::string url = "http://m.example/v/index.m3u8";
  ASSERT_TRUE(list->addPlaylistFiles(url,
                                     "#EXTM3U\n"
                                     "a/0.ts\n"
                                     "b/0.ts\n"
                                     "//cdn.example/c/0.ts?token=1\n"
                                     "a/0.ts\n"
                                     "sub/index.m3u8\n"
                                     "notes/leture.htm\n"
                                     "q/1.ts?part=a/b\n"));
  const Strings& names = list->fileNames();
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(names[0], "index.m3u8");
  EXPECT_EQ(names[1], "0.ts");
  EXPECT_EQ(names[4], names[1]) << "the same URL again is the same file";
  EXPECT_EQ(names[7], "1.ts") << "the query is not part of the stored name";
  // The later files of a taken name are told apart, and never take the playlist's or the
  // page's name.
  std::set<std::string> distinct = {names[0], names[1], names[2], names[3],
                                    names[5], names[6], names[7], "leture.htm"};
  EXPECT_EQ(distinct.size(), 8u);
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(names[i].substr(names[i].size() - 5), "_0.ts") << names[i];
  }
  EXPECT_EQ(names[5].substr(names[5].size() - 11), "_index.m3u8");
  EXPECT_EQ(names[6].substr(names[6].size() - 11), "_leture.htm");
  // The stored playlist names each stored file.
  EXPECT_EQ(list->storedPlaylist(), "#EXTM3U\n" + names[1] + "\n" + names[2] + "\n" + names[3] +
                                        "\n" + names[4] + "\n" + names[5] + "\n" + names[6] + "\n" +
                                        names[7] + "\n");
  // The same playlist names the same files again (a resumed lecture finds its files).
  auto again = DownloadList::create();
  ASSERT_TRUE(again->addPlaylistFiles(url, "#EXTM3U\na/0.ts\nb/0.ts\n"));
  EXPECT_EQ(again->fileNames()[2], names[2]);
}

TEST(DownloadListTest, NamesWithEscapesAreStoredAsGivenAndWrittenEscaped) {
  auto list = DownloadList::create();
  ASSERT_TRUE(list->addPlaylistFiles("http://m.example/v/%E8%AF%BE.m3u8",
                                     "#EXTM3U\nseg%200.ts\n%E7%AC%AC1.ts\n2.ts\n"));
  EXPECT_EQ(list->fileNames(), (Strings{"%E8%AF%BE.m3u8", "seg%200.ts", "%E7%AC%AC1.ts", "2.ts"}));
  EXPECT_EQ(list->storedPlaylist(), "#EXTM3U\nseg%25200.ts\n%25E7%25AC%25AC1.ts\n2.ts\n");
  EXPECT_EQ(list->rewritePage("http://m.example/p/n.html",
                              "<img src=\"images/pic%201.png\"><img src=\"fig.png\">"),
            "<img src=\"pic%25201.png\"><img src=\"fig.png\">");
}

TEST(DownloadListTest, NamesTooLongToStoreAreShortened) {
  auto list = DownloadList::create();
  const std::string longName = std::string(300, 'n') + ".ts";
  ASSERT_TRUE(list->addPlaylistFiles("http://m.example/v/index.m3u8",
                                     "#EXTM3U\na/" + longName + "\nb/" + longName + "\n"));
  const Strings& names = list->fileNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_NE(names[1], names[2]);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_LE(names[i].size(), LectureURL::kMaxFileNameBytes);
    EXPECT_EQ(names[i].substr(names[i].size() - 3), ".ts");
  }
}

TEST(DownloadListTest, TextsThatAreNoUsablePlaylistAreErrors) {
  const std::optional<std::string> bad[] = {
      std::nullopt,
      "",
      "#EXTM3U\n#EXT-X-ENDLIST\n",
      "#EXTM3U\n0.ts\nsub/..\n",
      "#EXTM3U\ndata:text/plain,abc\n",
      "#EXTM3U\nhttp://cdn.example/\n",
      "#EXTM3U\nhttp://cdn.example/?x.ts\n",
      // No header line: a captive portal's page, or a bare list of names.
      "0.ts\n1.ts\n",
      "<html>\n<head><title>Welcome to the hotel network</title></head>\n"
      "<body>\n<a href=\"login\">Sign in</a>\n</body>\n</html>\n",
  };
  for (const auto& text : bad) {
    auto list = DownloadList::create();
    EXPECT_FALSE(list->addPlaylistFiles("http://m.example/v/index.m3u8", text))
        << text.value_or("<absent>");
    EXPECT_TRUE(list->arryList().empty());
    EXPECT_TRUE(list->storedPlaylist().empty());
  }
  // A playlist URL whose own name cannot be stored cannot be played offline either.
  auto list = DownloadList::create();
  EXPECT_FALSE(list->addPlaylistFiles("http://m.example/v/", "#EXTM3U\n0.ts\n"));
}

TEST(DownloadListTest, PageResourcesAreListedOnceAndRewrittenToFileNames) {
  auto list = DownloadList::create();
  const std::string page =
      "<html><head><script src=\"js/a.js\"></script>"
      "<script>var inline = 1;</script>"
      "<link rel=\"stylesheet\" href=\" css/site.css \">"
      "<script src=\"http://cdn.example/lib/jq.js\"></script>"
      "<script src=\"//cdn.example/lib/x.js\"></script>"
      "<link href=\"https://fonts.example/f.css\">"
      "</head><body><img src=\"images/fig.png\"><p>see images/fig.png</p>"
      "<img src=\"images/fig.png\"><img src=\"data:image/png;base64,AAAA\"><img alt=\"none\">"
      "</body></html>";
  std::string rewritten = list->rewritePage("http://m.example/notes/9001/n.html", page);
  EXPECT_EQ(list->arryList(),
            (Strings{"http://m.example/notes/9001/js/a.js", "http://cdn.example/lib/jq.js",
                     "http://cdn.example/lib/x.js", "http://m.example/notes/9001/css/site.css",
                     "https://fonts.example/f.css", "http://m.example/notes/9001/images/fig.png"}));
  EXPECT_EQ(rewritten,
            "<html><head><script src=\"a.js\"></script>"
            "<script>var inline = 1;</script>"
            "<link rel=\"stylesheet\" href=\" site.css \">"
            "<script src=\"jq.js\"></script>"
            "<script src=\"x.js\"></script>"
            "<link href=\"f.css\">"
            "</head><body><img src=\"fig.png\"><p>see fig.png</p>"
            "<img src=\"fig.png\"><img src=\"data:image/png;base64,AAAA\"><img alt=\"none\">"
            "</body></html>");
}

TEST(DownloadListTest, AttributesAreRewrittenAsThePageWritesThem) {
  const struct {
    const char* tag;        // the picture as the page writes it
    const char* rewritten;  // the tag in the stored page
    const char* url;        // what is fetched: escaped where a URL cannot carry a byte raw
  } cases[] = {
      {"<img src=\"images/f.png?v=1&amp;w=2\">", "<img src=\"f.png\">",
       "http://m.example/p/images/f.png?v=1&w=2"},
      {"<img src='images/f.png?a=&quot;x&quot;'>", "<img src='f.png'>",
       "http://m.example/p/images/f.png?a=%22x%22"},
      {"<IMG SRC = images/f&#46;png?k=&#x31;>", "<IMG SRC = f.png>",
       "http://m.example/p/images/f.png?k=1"},
      {"<img alt=\"x\" src=\"images/f.png?q=&lt;1&gt;&amp;r\">", "<img alt=\"x\" src=\"f.png\">",
       "http://m.example/p/images/f.png?q=%3C1%3E&r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto list = DownloadList::create();
    const std::string page = std::string("<html><body><p>a</p>") + c.tag + "</body></html>";
    const std::string rewritten = list->rewritePage("http://m.example/p/n.html", page);
    EXPECT_NE(rewritten.find(c.rewritten), std::string::npos) << rewritten;
    EXPECT_EQ(list->arryList(), std::vector<std::string>{c.url});
  }
}

TEST(DownloadListTest, AttributeValuesAsWrittenAndDecoded) {
  std::vector<std::pair<std::string, std::string>> seen;
  HTMLAttributes::forEach(
      "<!-- <img src=\"no.png\"> --><a href=x.htm title='a \"b\"' data-v = \"1\" hidden>"
      "<img/src=y.png/><p>1 < 2</p><br>",
      [&](std::string_view name, std::string_view written) { seen.emplace_back(name, written); });
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{
                {"href", "x.htm"}, {"title", "a \"b\""}, {"data-v", "1"}, {"src", "y.png/"}}));
  EXPECT_EQ(HTMLAttributes::decoded("a&amp;b&lt;&#65;&#x42;&nosuch;&amp"), "a&b<AB&nosuch;&amp");
  EXPECT_EQ(HTMLAttributes::decoded("&eacute;&#0;"), "\xC3\xA9\xEF\xBF\xBD");
  // A "&" far from any ";" is text; the search for its end stops after the longest name.
  const std::string ampersands(100000, '&');
  EXPECT_EQ(HTMLAttributes::decoded(ampersands + "&lt;"), ampersands + "<");
  EXPECT_EQ(HTMLAttributes::decoded("&" + std::string(40, 'a') + ";&gt;"),
            "&" + std::string(40, 'a') + ";>");
}

TEST(DownloadListTest, PageResourcesOfOneNameAreStoredApart) {
  auto list = DownloadList::create();
  std::string rewritten = list->rewritePage(
      "http://m.example/p/n.html",
      "<img src=\"a/x.png\"><img src=\"b/x.png\"><img src=\"x.png?v=2\"><img src=\"leture.htm\">");
  const Strings& names = list->fileNames();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "x.png");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u);
  EXPECT_NE(names[3], "leture.htm");
  EXPECT_EQ(rewritten, "<img src=\"x.png\"><img src=\"" + names[1] + "\"><img src=\"" + names[2] +
                           "\"><img src=\"" + names[3] + "\">");
}

TEST(DownloadListTest, ResourcesAlreadyListedByThePlaylistAreNotRepeated) {
  auto list = DownloadList::create();
  ASSERT_TRUE(list->addPlaylistFiles("http://m.example/v/index.m3u8", "#EXTM3U\n0.ts\n"));
  list->rewritePage("http://m.example/v/page.html", "<img src=\"0.ts\">");
  EXPECT_EQ(list->arryList(),
            (Strings{"http://m.example/v/index.m3u8", "http://m.example/v/0.ts"}));
}

TEST(DownloadListTest, AResourcePassTakesOnlyItsAttributeAndTheLongerReferenceFirst) {
  auto list = DownloadList::create();
  const std::string page =
      "<a href=\"notes/b.pdf\">1</a><a href=\"b.pdf\">2</a><a href=\"javascript:void(0)\">3</a>"
      "<a href=\"..\">4</a><a>5</a><img src=\"c.png\">";
  auto document = XPathDocument::documentWithHTMLData(platform::Bytes(page.begin(), page.end()));
  std::string rewritten = list->parseHtmlArray(document->searchWithXPathQuery("//a"), page,
                                               "http://m.example/p/n.html", "href");
  EXPECT_EQ(list->arryList(),
            (Strings{"http://m.example/p/notes/b.pdf", "http://m.example/p/b.pdf"}));
  const Strings& names = list->fileNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "b.pdf");
  // "b.pdf" inside "notes/b.pdf" is not replaced a second time.
  EXPECT_EQ(rewritten, "<a href=\"b.pdf\">1</a><a href=\"" + names[1] +
                           "\">2</a><a href=\"javascript:void(0)\">3</a>"
                           "<a href=\"..\">4</a><a>5</a><img src=\"c.png\">");
}

TEST(DownloadListTest, TheLectureFolderIsMadeWithItsParents) {
  testsupport::TempHome home;
  const std::string folder = home.path() + "/7/110000_2014_9001/sub";
  EXPECT_FALSE(DownloadList::isExistPath(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(DownloadList::isExistPath(folder));  // present already: nothing to do
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A file in the way is left alone, and said at once.
  testsupport::writeFile(home.path() + "/plain", "x");
  auto refused = DownloadList::isExistPath(home.path() + "/plain/lecture");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain(), platform::kPOSIXErrorDomain);
  EXPECT_EQ(testsupport::readFile(home.path() + "/plain"), "x");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/plain/lecture"));
}

TEST(DownloadListTest, APageWithoutResourcesStaysUnchanged) {
  auto list = DownloadList::create();
  const std::string page = "<html><body><h1>讲义</h1></body></html>";
  EXPECT_EQ(list->rewritePage("http://m.example/p/n.html", page), page);
  EXPECT_TRUE(list->arryList().empty());
}

// The processor time of the calling thread, which other work on the machine does not inflate.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time of rewriting a page of `images` images (each with a caption naming it),
// the least of `runs` rewrites.
double rewriteSeconds(int images, int runs) {
  std::string page = "<html><body>\n";
  for (int i = 0; i < images; ++i)
    page += "<p>Figure " + std::to_string(i) + "</p><img src=\"images/f" + std::to_string(i) +
            ".png\">\n";
  page += "</body></html>\n";
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto list = DownloadList::create();
    double started = threadSeconds();
    std::string rewritten = list->rewritePage("http://m.example/p/n.html", page);
    best = std::min(best, threadSeconds() - started);
    EXPECT_EQ(list->arryList().size(), static_cast<std::size_t>(images));
    EXPECT_EQ(rewritten.find("images/"), std::string::npos);
  }
  return best;
}

TEST(DownloadListTest, RewritingAPageTakesTimeInProportionToItsSize) {
  // A page of 64,000 images once took about a minute on the main thread: every reference meant
  // a search of the whole page and of the whole list. Sixteen times the images must cost about
  // sixteen times as much, never the 256 times and more of a quadratic rewrite. The small page
  // fits the processor's caches and the large one does not, which alone makes the factor 20 to
  // 40; the bound of 100 leaves room for that. Processor time of this thread, so other work on
  // the machine does not count.
  double small = rewriteSeconds(4000, 3);
  double large = rewriteSeconds(64000, 1);
  EXPECT_LT(large / small, 100.0) << small << " s for 4,000 images, " << large << " s for 64,000";
}

}  // namespace
