// The two-level cache: memory and the disk folder, the scale a name gives, queries answered at
// once or on the main thread, and what the application's notifications do to it.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/Pictures.h"
#include "support/TempHome.h"
#include "webimage/WebImageCache.h"
#include "webimage/WebImageScale.h"

namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::Image;
using platform::Size;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// One byte per character, so a string holding binary data such as PNG bytes copies through
// unchanged.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Answers of a cache query, and the thread each came on.
class Answers : public WebImageCacheDelegate {
 public:
  // One record per delegate callback, so a test can tell a hit from a miss and check which key and
  // user info came back.
  struct Answer {
    bool found;
    std::shared_ptr<Image> image;
    std::string key;
    platform::Value userInfo;
    // Taken from RunLoop::isMainThread at the moment the callback runs.
    bool onMain;
  };
  // Kept in arrival order; the tests index by position, so the order of the queries decides where
  // each answer lands.
  std::vector<Answer> answers;
  void imageCacheDidFindImage(WebImageCache&, const std::shared_ptr<Image>& image,
                              const std::string& key, const platform::Value& info) override {
    answers.push_back({true, image, key, info, platform::RunLoop::isMainThread()});
  }
  void imageCacheDidNotFindImageForKey(WebImageCache&, const std::string& key,
                                       const platform::Value& info) override {
    answers.push_back({false, nullptr, key, info, platform::RunLoop::isMainThread()});
  }
};

class WebImageCacheTest : public ::testing::Test {
 protected:
  // The application is reset before and after each test, so notifications sent by one test find no
  // state left over from another.
  void SetUp() override { platform::Application::reset(); }
  void TearDown() override {
    // The termination test lowers the maximum age; the cache is a shared singleton, so the default
    // has to be put back.
    WebImageCache::setMaxCacheAge(WebImageCache::kDefaultMaxCacheAge);
    platform::Application::reset();
  }
  testsupport::TempHome home;
  // Members are initialised in order, so the temporary home exists before sharedImageCache() is
  // called.
  std::shared_ptr<WebImageCache> cache = WebImageCache::sharedImageCache();
};

TEST(WebImageScaleTest, TheDoubleScaleMarkCountsBeforeAThreeOrFourLetterExtension) {
  // The scale is 2 only with "@2x" right before a three- or four-letter extension at the end; a
  // two- or five-letter extension, a trailing query, a bare "@2x.png" and the empty string all
  // give 1.
  const std::pair<const char*, double> cases[] = {
      {"http://h/a@2x.png", 2.0},
      {"http://h/a@2x.jpeg", 2.0},
      {"a@2x.png", 2.0},
      {"http://h/a@2x.gz", 1.0},
      {"http://h/a@2x.jpegx", 1.0},
      {"http://h/a.png", 1.0},
      {"http://h/@2x.png?v=1", 1.0},
      {"@2x.png", 1.0},
      {"", 1.0},
  };
  for (const auto& [name, scale] : cases)
    EXPECT_EQ(WebImageScale::scaleForName(name), scale) << name;
  // Eight by six pixels at scale 2 give a size of 8/2 by 6/2 = 4x3.
  auto image = WebImageScale::imageWithData(bytesOf(testsupport::pngBytes(8, 6)), "h/b@2x.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scale(), 2.0);
  EXPECT_EQ(image->size(), (Size{4, 3}));
}

TEST_F(WebImageCacheTest, TheFolderLivesUnderTheCachesFolderOneFilePerKey) {
  EXPECT_EQ(cache->diskCachePath(), platform::Paths::join(platform::Paths::caches(), "ImageCache"));
  EXPECT_TRUE(fs::is_directory(cache->diskCachePath()));
  // The file name is the MD5 hex of the whole key, so any key, even one with slashes, maps to one
  // flat file in the folder.
  EXPECT_EQ(cache->cachePathForKey("http://h/a.png"),
            cache->diskCachePath() + "/" + platform::md5Hex("http://h/a.png"));
}

TEST_F(WebImageCacheTest, PicturesStoredWithoutBytesGoToDiskAsJpegAndComeBackAtTheirScale) {
  auto picture = Image::imageWithData(bytesOf(testsupport::pngBytes(10, 8, 0xFF204080)));
  const std::string key = "http://h/photo@2x.png";
  // Storing without bytes puts the picture in memory at once; the disk copy is encoded and written
  // later, which is why the test waits for the file.
  cache->storeImage(picture, key);
  EXPECT_EQ(cache->imageFromKey(key, false), picture) << "in memory at once";
  ASSERT_TRUE(runUntilWatching([&] { return testsupport::exists(cache->cachePathForKey(key)); }));
  std::string stored = testsupport::readFile(cache->cachePathForKey(key));
  ASSERT_GE(stored.size(), 3u);
  // The stored file starts with the JPEG signature, so the picture was re-encoded rather than
  // written as the source PNG.
  EXPECT_EQ(stored.substr(0, 3), "\xFF\xD8\xFF") << "a JPEG";

  cache->clearMemory();
  // Passing false reads memory only, so after clearMemory it finds nothing; the default call below
  // falls back to the disk.
  EXPECT_EQ(cache->imageFromKey(key, false), nullptr);
  auto fromDisk = cache->imageFromKey(key);
  ASSERT_TRUE(fromDisk);
  EXPECT_EQ(fromDisk->scale(), 2.0) << "the key's name gives the scale";
  // Ten by eight pixels at the scale of 2 taken from the key's "@2x" give 5x4.
  EXPECT_EQ(fromDisk->size(), (Size{5, 4}));

  // A null picture and an empty key come before the removal; afterwards neither file nor picture
  // may be found, so neither call may put the key back.
  cache->storeImage(nullptr, key);
  cache->storeImage(picture, "");
  cache->removeImageForKey(key);
  EXPECT_FALSE(testsupport::exists(cache->cachePathForKey(key)));
  EXPECT_EQ(cache->imageFromKey(key), nullptr);
}

TEST_F(WebImageCacheTest, QueriesAnswerMemoryHitsAtOnceAndDiskReadsOnTheMainThread) {
  auto answers = std::make_shared<Answers>();
  // A null delegate must be accepted; with no key the miss is reported at once, before the call
  // returns.
  cache->queryDiskCacheForKey("none", nullptr, {});
  cache->queryDiskCacheForKey(std::nullopt, answers, platform::Value(1));
  ASSERT_EQ(answers->answers.size(), 1u) << "no key: not found at once";
  EXPECT_FALSE(answers->answers[0].found);

  auto picture = Image::imageWithData(bytesOf(testsupport::pngBytes(4, 2)));
  // This overload stores the given bytes, and the last argument true sends them to disk as well.
  cache->storeImage(picture, bytesOf(testsupport::pngBytes(4, 2)), "k", true);
  cache->queryDiskCacheForKey("k", answers, platform::Value(2));
  ASSERT_EQ(answers->answers.size(), 2u) << "a memory hit answers at once";
  EXPECT_EQ(answers->answers[1].image, picture);
  // The file must be on disk before memory is cleared, or the later query for "k" would miss.
  ASSERT_TRUE(runUntilWatching([&] { return testsupport::exists(cache->cachePathForKey("k")); }));

  cache->clearMemory();
  // Both disk queries answer later, so right after the calls the count is still 2; the two answers
  // then arrive in the order asked.
  cache->queryDiskCacheForKey("k", answers, platform::Value(3));
  cache->queryDiskCacheForKey("absent", answers, platform::Value(4));
  EXPECT_EQ(answers->answers.size(), 2u);
  ASSERT_TRUE(runUntil([&] { return answers->answers.size() == 4; }));
  const auto& hit = answers->answers[2];
  EXPECT_TRUE(hit.found);
  EXPECT_TRUE(hit.onMain);
  EXPECT_EQ(hit.userInfo, platform::Value(3));
  EXPECT_EQ(hit.image->size(), (Size{4, 2}));
  // The key "k" has no "@2x" mark, so this scale of 2 does not come from the name.
  EXPECT_EQ(hit.image->scale(), 2.0) << "force-decoded at the screen's scale";
  EXPECT_EQ(cache->imageFromKey("k", false), hit.image) << "put back in memory";
  EXPECT_FALSE(answers->answers[3].found);
  EXPECT_EQ(answers->answers[3].key, "absent");
}

TEST_F(WebImageCacheTest, TerminationRemovesFilesOlderThanTheMaximumAge) {
  // The cache measures file ages against this manual clock, so ages set from its now() are exact.
  platform::ScopedManualClock clock;
  const auto now = clock->now();
  using std::chrono::seconds;
  const std::pair<const char*, platform::Date::duration> files[] = {
      {"seven days and a second", seconds(7 * 86400 + 1)},
      {"exactly seven days", seconds(7 * 86400)},
      {"six days", seconds(6 * 86400)},
      {"just now", seconds(0)},
  };
  for (const auto& [name, age] : files) {
    std::string path = cache->cachePathForKey(name);
    testsupport::writeFile(path, "x");
    // Each file's modification time is set to now minus its age, converted to the file clock.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
  }
  // Termination cleans the disk; a file at exactly seven days is removed along with the older one,
  // so the cut-off includes the limit itself.
  platform::Application::sharedApplication().terminate();
  std::vector<std::string> left;
  for (const auto& [name, age] : files) {
    if (testsupport::exists(cache->cachePathForKey(name))) left.push_back(name);
  }
  EXPECT_EQ(left, (std::vector<std::string>{"six days", "just now"}));

  // With a maximum of one hour and the clock moved on by 3601 seconds, even the two files left
  // behind are too old, so cleanDisk removes both.
  WebImageCache::setMaxCacheAge(3600);
  clock->advanceSeconds(3601);
  cache->cleanDisk();
  EXPECT_EQ(cache->getDiskCount(), 0u) << "the age follows the clock and the set maximum";
}

TEST_F(WebImageCacheTest, MemoryWarningsAndTheBackgroundEmptyTheMemory) {
  auto picture = Image::imageWithData(bytesOf(testsupport::pngBytes(2, 2)));
  auto& app = platform::Application::sharedApplication();
  // The last argument false keeps the picture in memory only.
  cache->storeImage(picture, "warned", false);
  app.receiveMemoryWarning();
  // This lookup also reads the disk, so null shows the picture is gone from memory and was never
  // written.
  EXPECT_EQ(cache->imageFromKey("warned"), nullptr);
  cache->storeImage(picture, "backgrounded", false);
  app.enterBackground();
  EXPECT_EQ(cache->imageFromKey("backgrounded"), nullptr);
  EXPECT_EQ(cache->getDiskCount(), 0u) << "memory-only pictures never reach the disk";
}

TEST_F(WebImageCacheTest, ClearingTheDiskLeavesAnEmptyFolder) {
  testsupport::writeFile(cache->cachePathForKey("a"), "12345");
  testsupport::writeFile(cache->cachePathForKey("b"), "678");
  // The size is the sum of the file lengths, 5 + 3 = 8 bytes, and the count is two files.
  EXPECT_EQ(cache->getSize(), 8u);
  EXPECT_EQ(cache->getDiskCount(), 2u);
  cache->clearDisk();
  // Clearing removes the files but must leave the folder itself in place.
  EXPECT_TRUE(fs::is_directory(cache->diskCachePath()));
  EXPECT_EQ(cache->getDiskCount(), 0u);
}

}  // namespace
