// The file downloader against the fake course server: partial files, ranges, rewrites and the
// notices it posts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "DownloadTestSupport.h"
#include "download/DownloadNotifications.h"
#include "download/LectureURL.h"
#include "download/MediaType.h"
#include "download/SIBreakpointsDownload.h"
#include "download/SIDownloadManager.h"
#include "download/StreamCarry.h"
#include "fakeserver/FakeCourseServer.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Paths.h"
#include "platform/media/MediaProbe.h"
#include "platform/net/HeaderFields.h"
#include "platform/net/URLError.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"
#include "support/TempHome.h"

namespace {

using testsupport::exists;
using testsupport::readFile;
using testsupport::runUntil;
using testsupport::runUntilWatching;
using testsupport::writeFile;

class SIDownloadManagerTest : public ::testing::Test {
 protected:
  // Orders `url` into `name` and waits until it has finished or failed.
  void downloadOnce(const std::string& url, const std::string& name) {
    recorder.clear();
    downloader->addDownloadFileTaskInQueue(url, target(name), true, false);
    EXPECT_TRUE(runUntil(
        [&] { return recorder.count(kDownloadError) + recorder.count(kDownloadDidComplete) > 0; }));
  }

  void SetUp() override {
    ASSERT_TRUE(server.start());
    folder = platform::Paths::documents() + "/lecture";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << downloadtest::describe(recorder, server);
    const auto& running = downloader->allDownloads();
    cancelled.insert(cancelled.end(), running.begin(), running.end());
    downloader->cancelAllDonloads();
    // The engine takes a transfer in on a pool thread (hashing its key, queueing it) and only
    // then retires it; a test that ended sooner would leave that work running into the next
    // test, or into the process exit, where the libraries it uses are being torn down.
    EXPECT_TRUE(runUntil([&] {
      return std::all_of(cancelled.begin(), cancelled.end(),
                         [](const auto& transfer) { return transfer->isFinished(); });
    }));
  }

  std::string target(const std::string& name) const { return folder + "/" + name; }
  std::string partial(const std::string& name) const {
    return SIDownloadManager::tempFilePathFor(target(name));
  }
  // Adds one file and runs until the downloader has said how it ended.
  std::string fetch(const std::string& media, const std::string& name, bool rewrite = false) {
    recorder.clear();
    downloader->addDownloadFileTaskInQueue(server.mediaUrl(media), target(name), true, rewrite);
    std::string outcome;
    runUntil([&] {
      for (const auto& entry : recorder.all()) {
        if (entry.name == kDownloadDidComplete || entry.name == kDownloadDone ||
            entry.name == kDownloadError || entry.name == kDownloadExist) {
          outcome = entry.name;
          return true;
        }
      }
      return false;
    });
    return outcome;
  }
  std::shared_ptr<platform::Error> lastError() const {
    auto errors = recorder.named(kDownloadError);
    if (errors.empty()) return nullptr;
    return platform::find(errors.back().info, kErrorKey)->object<platform::Error>();
  }
  std::vector<std::string> ranges(const std::string& media) const {
    std::vector<std::string> asked;
    for (const auto& request : server.requestsTo("/media/" + media))
      asked.push_back(request.header("Range"));
    return asked;
  }

  testsupport::TempHome home;
  fakeserver::FakeCourseServer server;
  downloadtest::Recorder recorder;
  std::shared_ptr<SIDownloadManager> downloader = SIDownloadManager::sharedSIDownloadManager();
  std::string folder;
  // Transfers a test cancelled itself; the teardown waits until the engine has retired them.
  std::vector<std::shared_ptr<SIBreakpointsDownload>> cancelled;
};

TEST_F(SIDownloadManagerTest, AFirstTransferAsksForTheWholeFileAndMovesItIntoPlace) {
  EXPECT_EQ(fetch("lecture1/0.ts", "0.ts"), kDownloadDidComplete);
  EXPECT_EQ(ranges("lecture1/0.ts"), std::vector<std::string>{""});
  EXPECT_EQ(readFile(target("0.ts")), readFile(server.fixturePath("lectures/lecture1/0.ts")));
  EXPECT_FALSE(exists(partial("0.ts")));
  auto requests = server.requestsTo("/media/lecture1/0.ts");
  ASSERT_EQ(requests.size(), 1u);
  auto request = requests.front();
  EXPECT_FALSE(request.header("User-Agent").empty());
  EXPECT_FALSE(request.hasHeader("x-client-identifier"));
  auto progress = recorder.named(kDownloadChangeProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().text(kProgressKey), "1.00");
  EXPECT_TRUE(downloader->allDownloads().empty());
}

TEST_F(SIDownloadManagerTest, APartialFileIsContinuedAndCountsInTheProgress) {
  std::string whole = readFile(server.fixturePath("lectures/lecture1/1.ts"));
  writeFile(partial("1.ts"), whole.substr(0, 1000));
  EXPECT_EQ(fetch("lecture1/1.ts", "1.ts"), kDownloadDidComplete);
  EXPECT_EQ(ranges("lecture1/1.ts"), std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(readFile(target("1.ts")), whole);
  auto progress = recorder.named(kDownloadChangeProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(platform::leadingDouble(progress.front().text(kProgressKey)),
            1000.0 / whole.size() - 0.01);
}

TEST_F(SIDownloadManagerTest, TargetsAndRewritesTable) {
  struct Case {
    const char* name;
    bool partialPresent, targetPresent, rewrite;
    const char* outcome;
    bool requested;
  };
  const Case cases[] = {
      {"present, no rewrite", false, true, false, kDownloadDone, false},
      {"rewrite with both", true, true, true, kDownloadDone, false},
      {"rewrite with target only", false, true, true, kDownloadDidComplete, true},
      {"rewrite with partial only", true, false, true, kDownloadDidComplete, true},
  };
  const std::string fixture = readFile(server.fixturePath("lectures/lecture1/images/figure.png"));
  for (const auto& c : cases) {
    server.clearRequests();
    std::filesystem::remove(target("figure.png"));
    std::filesystem::remove(partial("figure.png"));
    if (c.partialPresent) writeFile(partial("figure.png"), "stale");
    if (c.targetPresent) writeFile(target("figure.png"), "old");
    EXPECT_EQ(fetch("lecture1/images/figure.png", "figure.png", c.rewrite), c.outcome) << c.name;
    EXPECT_EQ(server.requests().size(), c.requested ? 1u : 0u) << c.name;
    if (c.requested) {
      EXPECT_EQ(ranges("lecture1/images/figure.png"), std::vector<std::string>{""}) << c.name;
      EXPECT_EQ(readFile(target("figure.png")), fixture) << c.name;
    }
    // A rewrite deletes the partial file, or else the target, never both.
    if (c.partialPresent && c.targetPresent) {
      EXPECT_EQ(readFile(target("figure.png")), "old") << c.name;
    }
  }
}

TEST_F(SIDownloadManagerTest, ErrorAnswersNeverReachThePartialFile) {
  writeFile(partial("2.ts"), "0123456789");
  server.failPath("/media/lecture1/2.ts", 500);
  EXPECT_EQ(fetch("lecture1/2.ts", "2.ts"), kDownloadError);
  ASSERT_TRUE(lastError());
  EXPECT_EQ(lastError()->code(), 500);
  EXPECT_EQ(readFile(partial("2.ts")), "0123456789");
  EXPECT_FALSE(exists(target("2.ts")));
  EXPECT_TRUE(downloader->allDownloads().empty());
}

TEST_F(SIDownloadManagerTest, ARangeBeyondTheFileDeletesThePartialFile) {
  std::string whole = readFile(server.fixturePath("lectures/lecture1/3.ts"));
  writeFile(partial("3.ts"), whole + "extra bytes");
  EXPECT_EQ(fetch("lecture1/3.ts", "3.ts"), kDownloadError);
  EXPECT_EQ(lastError()->code(), 416);
  EXPECT_FALSE(exists(partial("3.ts")));
  // The next try starts afresh and succeeds.
  EXPECT_EQ(fetch("lecture1/3.ts", "3.ts"), kDownloadDidComplete);
  EXPECT_EQ(readFile(target("3.ts")), whole);
}

TEST_F(SIDownloadManagerTest, AWholeAnswerToARangeStartsTheFileAgain) {
  writeFile(partial("0.ts"), std::string(700, 'x'));
  server.setIgnoreRange(true);
  EXPECT_EQ(fetch("lecture1/0.ts", "0.ts"), kDownloadDidComplete);
  EXPECT_EQ(ranges("lecture1/0.ts"), std::vector<std::string>{"bytes=700-"});
  EXPECT_EQ(readFile(target("0.ts")), readFile(server.fixturePath("lectures/lecture1/0.ts")));
}

TEST_F(SIDownloadManagerTest, ARangeThatDoesNotContinueThePartialFileIsFetchedAfresh) {
  // An answer of 206 for another range than the one asked for.
  writeFile(partial("1.ts"), std::string(300, 'x'));
  server.setAnswer("/media/lecture1/1.ts", 206, "wrong part");
  recorder.clear();
  downloader->addDownloadFileTaskInQueue(server.mediaUrl("lecture1/1.ts"), target("1.ts"), true,
                                         false);
  ASSERT_TRUE(runUntil([&] { return recorder.count(kDownloadError) > 0; }));
  // The partial bytes were dropped and the file asked for once more from its start; the
  // overridden answer carries no Content-Range, so that second answer fails as well.
  EXPECT_EQ(ranges("lecture1/1.ts"), (std::vector<std::string>{"bytes=300-", ""}));
  EXPECT_FALSE(exists(target("1.ts")));
  EXPECT_FALSE(exists(partial("1.ts")));
}

TEST_F(SIDownloadManagerTest, DuplicatesPausesAndBadUrls) {
  server.holdAfter("/media/lecture1/0.ts", 0);
  const std::string url = server.mediaUrl("lecture1/0.ts");
  downloader->addDownloadFileTaskInQueue(url, target("0.ts"), true, false);
  downloader->addDownloadFileTaskInQueue(url, target("0.ts"), true, false);
  EXPECT_EQ(recorder.count(kDownloadExist), 1u);
  EXPECT_EQ(downloader->allDownloads().size(), 1u);
  EXPECT_EQ(downloader->dic(), (platform::Dictionary{{kURLKey, url}}));

  downloader->cancelDownloadFileTaskInQueue(server.mediaUrl("lecture1/9.ts"));
  EXPECT_EQ(recorder.count(kDownloadPause), 1u);  // posted also without a match
  ASSERT_EQ(downloader->allDownloads().size(), 1u);
  cancelled.push_back(downloader->allDownloads().front());
  downloader->cancelDownloadFileTaskInQueue(url);
  EXPECT_EQ(recorder.count(kDownloadPause), 2u);
  EXPECT_TRUE(downloader->allDownloads().empty());
  server.releaseHolds();

  // A URL that forms no request is an error, never a file already in place.
  recorder.clear();
  downloader->addDownloadFileTaskInQueue("http://exa mple/\n0.ts", target("x.ts"), true, false);
  EXPECT_EQ(recorder.count(kDownloadDone), 0u);
  EXPECT_EQ(recorder.count(kDownloadError), 1u);
}

TEST_F(SIDownloadManagerTest, ARewriteOfAFileInFlightLeavesItsPartialFileAlone) {
  // An image is always asked for with a rewrite; asking again while it is still arriving (a
  // lecture started over) must not take the running transfer's partial file away.
  server.holdAfter("/media/lecture1/images/figure.png", 100);
  const std::string url = server.mediaUrl("lecture1/images/figure.png");
  downloader->addDownloadFileTaskInQueue(url, target("figure.png"), true, true);
  ASSERT_TRUE(
      runUntilWatching([&] { return server.isHolding("/media/lecture1/images/figure.png"); }));
  ASSERT_TRUE(runUntilWatching([&] { return exists(partial("figure.png")); }));
  downloader->addDownloadFileTaskInQueue(url, target("figure.png"), true, true);
  EXPECT_EQ(recorder.count(kDownloadExist), 1u);
  EXPECT_TRUE(exists(partial("figure.png")));

  server.releaseHolds();
  ASSERT_TRUE(runUntil(
      [&] { return recorder.count(kDownloadDidComplete) + recorder.count(kDownloadError) > 0; }));
  EXPECT_EQ(recorder.count(kDownloadError), 0u);
  EXPECT_EQ(readFile(target("figure.png")),
            readFile(server.fixturePath("lectures/lecture1/images/figure.png")));
}

TEST_F(SIDownloadManagerTest, AnAnswerInPartsIsFollowedUntilTheFileIsWhole) {
  // A server that hands out at most 1,000 bytes per answer, each a 206 telling its part of the
  // 2,820 bytes: a part is not the file.
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/0.ts"));
  ASSERT_EQ(whole.size(), 2820u);
  server.answerInParts("/media/lecture1/0.ts", 1000);
  EXPECT_EQ(fetch("lecture1/0.ts", "0.ts"), kDownloadDidComplete);
  EXPECT_EQ(ranges("lecture1/0.ts"), (std::vector<std::string>{"", "bytes=1000-", "bytes=2000-"}));
  EXPECT_EQ(readFile(target("0.ts")), whole);
  EXPECT_FALSE(exists(partial("0.ts")));
  EXPECT_EQ(recorder.count(kDownloadError), 0u);
  // Progress counts against the whole file, not the part.
  auto progress = recorder.named(kDownloadChangeProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().text(kProgressKey), "0.35");
  EXPECT_EQ(progress.back().text(kProgressKey), "1.00");
}

TEST_F(SIDownloadManagerTest, APartialFileThatIsAlreadyWholeIsMovedIntoPlace) {
  // The transfer stopped between its last byte and the move: the server refuses the range
  // (416) and tells the very size the partial file has.
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/2.ts"));
  writeFile(partial("2.ts"), whole);
  EXPECT_EQ(fetch("lecture1/2.ts", "2.ts"), kDownloadDidComplete);
  EXPECT_EQ(ranges("lecture1/2.ts"),
            std::vector<std::string>{"bytes=" + std::to_string(whole.size()) + "-"});
  EXPECT_EQ(readFile(target("2.ts")), whole);
  EXPECT_FALSE(exists(partial("2.ts")));
}

TEST_F(SIDownloadManagerTest, NamesUpToTheFileSystemLimitAreDownloaded) {
  std::string chinese;
  for (int i = 0; i < 84; ++i) chinese += "讲";  // 252 bytes
  const std::string names[] = {std::string(230, 'a') + ".ts", std::string(231, 'b') + ".ts",
                               std::string(252, 'c') + ".ts", chinese + ".ts"};
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/1.ts"));
  for (const auto& name : names) {
    EXPECT_LE(LectureURL::fileName(partial(name)).size(), LectureURL::kMaxFileNameBytes);
    // Cut short first, so the partial file is written, kept and continued.
    server.cutAfter("/media/lecture1/1.ts", 700);
    EXPECT_EQ(fetch("lecture1/1.ts", name), kDownloadError) << name.size();
    EXPECT_EQ(readFile(partial(name)).size(), 700u) << name.size();
    EXPECT_EQ(fetch("lecture1/1.ts", name), kDownloadDidComplete) << name.size();
    EXPECT_EQ(readFile(target(name)), whole) << name.size();
  }
}

TEST_F(SIDownloadManagerTest, EntryPointsRefuseOtherThreadsInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the main-thread check is made in debug builds only";
#else
  int refused = 0;
  std::thread([&] {
    auto attempt = [&](const std::function<void()>& call) {
      try {
        call();
      } catch (const platform::AssertionFailure&) {
        ++refused;
      }
    };
    attempt([&] { downloader->cancelAllDonloads(); });
    attempt([&] { downloader->cancelDownloadFileTaskInQueue(server.mediaUrl("lecture1/0.ts")); });
    attempt([&] {
      downloader->addDownloadFileTaskInQueue(server.mediaUrl("lecture1/0.ts"), target("0.ts"), true,
                                             false);
    });
  }).join();
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(recorder.all().empty());
#endif
}

TEST_F(SIDownloadManagerTest, PartialFilesAreNamedPerTarget) {
  std::string a = SIDownloadManager::tempFilePathFor("/docs/7/110000_2014_1/0.ts");
  std::string b = SIDownloadManager::tempFilePathFor("/docs/7/110000_2014_2/0.ts");
  EXPECT_NE(a, b);
  for (const auto& path : {a, b}) {
    EXPECT_EQ(path.rfind(platform::Paths::temporary() + "/", 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 10), "_0.ts.temp");
  }
  // Long names that differ only where they are cut still get partial files of their own.
  std::string c = SIDownloadManager::tempFilePathFor("/docs/7/k/" + std::string(300, 'x') + "1.ts");
  std::string d = SIDownloadManager::tempFilePathFor("/docs/7/k/" + std::string(300, 'x') + "2.ts");
  EXPECT_NE(c, d);
}

TEST_F(SIDownloadManagerTest, NetworkNoticesCarryTheDownloadersOwnStatus) {
  struct Case {
    std::uint32_t flags;
    const char* type;
  };
  const Case cases[] = {
      {platform::kReachabilityFlagsReachable, "2"},
      {platform::kReachabilityFlagsReachable | platform::kReachabilityFlagsIsWWAN, "3"},
      {0, "1"},
  };
  for (const auto& c : cases) {
    recorder.clear();
    downloadtest::reachability().setFlags(c.flags);
    platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
    auto notices = recorder.named(kDownloadChangeNetwork);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().text(kTypeKey), c.type);
  }
  downloadtest::reachability().setFlags(platform::kReachabilityFlagsReachable);
}

// A media server that can publish a new version of its one file between two requests. It
// honours "Range" unless "If-Range" names another version than the current one, as HTTP says,
// or, when it `ignoresIfRange`, always, as some servers do.
class PublishingServer {
 public:
  explicit PublishingServer(std::string validatorHeader, bool ignoresIfRange = false)
      : header_(std::move(validatorHeader)),
        ignoresIfRange_(ignoresIfRange),
        server_([this](const testsupport::ScriptedRequest& request) { return answer(request); }) {}

  void publish(std::string body, std::string validator) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    body_ = std::move(body);
    validator_ = std::move(validator);
  }
  // The next answer stops after `bytes` body bytes and the connection closes.
  void cutNextAfter(std::size_t bytes) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    cut_ = bytes;
  }
  std::string url() const { return server_.url("/media/lecture/0.ts"); }
  std::vector<testsupport::ScriptedRequest> requests() const { return server_.requests(); }

 private:
  testsupport::ScriptedReply answer(const testsupport::ScriptedRequest& request) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    auto ifRange = request.header("If-Range");
    testsupport::ScriptedReply reply = ignoresIfRange_ || !ifRange || *ifRange == validator_
                                           ? testsupport::ScriptedReply::ranged(request, body_)
                                           : testsupport::ScriptedReply::text(200, body_);
    reply.headers.emplace_back(header_, validator_);
    if (cut_) {
      reply.body.resize(*cut_);
      reply.behaviour = testsupport::ScriptedReply::Behaviour::CloseMidBody;
      cut_.reset();
    }
    return reply;
  }

  const std::string header_;
  const bool ignoresIfRange_;
  platform::Mutex mutex_;
  std::string body_ GUARDED_BY(mutex_);
  std::string validator_ GUARDED_BY(mutex_);
  std::optional<std::size_t> cut_ GUARDED_BY(mutex_);
  testsupport::ScriptedServer server_;
};

TEST_F(SIDownloadManagerTest, AResumeNeverSplicesTwoVersionsOfAFile) {
  struct Case {
    const char* header;
    std::string first, second;  // validators of the two versions
    bool republished;
  };
  const Case cases[] = {
      {"ETag", "\"v1\"", "\"v2\"", true},
      {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT", "Wed, 02 Dec 2026 10:00:00 GMT", true},
      {"ETag", "\"v1\"", "\"v1\"", false},
  };
  const std::string oldVersion(4000, 'o'), newVersion(4000, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + (c.republished ? " republished" : " unchanged"));
    PublishingServer server(c.header);
    server.publish(oldVersion, c.first);
    server.cutNextAfter(1500);
    const std::string name = std::string(c.header) + (c.republished ? "-new.ts" : "-same.ts");
    // Cut after 1,500 bytes of the old version, then resumed, maybe over a new one.
    downloadOnce(server.url(), name);
    ASSERT_EQ(recorder.count(kDownloadError), 1u);
    ASSERT_EQ(readFile(partial(name)), oldVersion.substr(0, 1500));
    if (c.republished) server.publish(newVersion, c.second);
    downloadOnce(server.url(), name);
    ASSERT_EQ(recorder.count(kDownloadDidComplete), 1u);
    EXPECT_EQ(readFile(target(name)), c.republished ? newVersion : oldVersion);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("If-Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=1500-");
    EXPECT_EQ(requests[1].header("If-Range"), c.first);
    EXPECT_FALSE(exists(partial(name)));
    EXPECT_EQ(testsupport::filesIn(platform::Paths::temporary()), std::vector<std::string>{});
  }
}

TEST_F(SIDownloadManagerTest, AResumeFromAServerThatIgnoresIfRangeNeverSplicesTwoVersions) {
  struct Case {
    const char* header;
    std::string first, second;  // validators of the two versions
    bool republished;
    bool sentAsIfRange;  // a weak tag never matches there, so it is not sent
  };
  const Case cases[] = {
      {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT", "Wed, 02 Dec 2026 10:00:00 GMT", true,
       true},
      {"ETag", "W/\"v1\"", "W/\"v2\"", true, false},
      {"ETag", "\"v1\"", "\"v2\"", true, true},
      {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT", "Tue, 01 Dec 2026 10:00:00 GMT", false,
       true},
      {"ETag", "W/\"v1\"", "W/\"v1\"", false, false},
  };
  const std::string oldVersion(4000, 'o'), newVersion(4000, 'n');
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + (c.republished ? " then " + c.second : " unchanged"));
    PublishingServer server(c.header, true);
    server.publish(oldVersion, c.first);
    server.cutNextAfter(1500);
    const std::string name = "ignored-" + std::to_string(n++) + ".ts";
    // Cut after 1,500 bytes of the old version, then resumed, maybe over a new one.
    downloadOnce(server.url(), name);
    ASSERT_EQ(recorder.count(kDownloadError), 1u);
    ASSERT_EQ(readFile(partial(name)), oldVersion.substr(0, 1500));
    if (c.republished) server.publish(newVersion, c.second);
    downloadOnce(server.url(), name);
    ASSERT_EQ(recorder.count(kDownloadDidComplete), 1u);
    EXPECT_EQ(readFile(target(name)), c.republished ? newVersion : oldVersion);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.republished ? 3u : 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=1500-");
    EXPECT_EQ(requests[1].header("If-Range"),
              c.sentAsIfRange ? std::optional<std::string>(c.first) : std::nullopt);
    // The other version's range is dropped and the file asked for from its first byte.
    if (c.republished) {
      EXPECT_FALSE(requests[2].header("Range"));
    }
    EXPECT_FALSE(exists(partial(name)));
    EXPECT_EQ(testsupport::filesIn(platform::Paths::temporary()), std::vector<std::string>{});
  }
}

TEST_F(SIDownloadManagerTest, AContentCodedAnswerIsNeverResumed) {
  // Bytes that do not shrink much, so the coded body is long enough to be cut in the middle.
  std::string plain(120000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : plain) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  const std::string coded = testsupport::ScriptedReply::encoded(plain, "gzip");
  ASSERT_GT(coded.size(), 60000u);
  // A server that codes its answers whatever is asked, and counts its ranges in coded bytes;
  // its first answer is cut after 40,000 coded bytes.
  std::atomic<int> answered{0};
  testsupport::ScriptedServer gzipServer([&](const testsupport::ScriptedRequest& request) {
    auto reply = testsupport::ScriptedReply::ranged(request, coded);
    reply.headers.emplace_back("Content-Encoding", "gzip");
    reply.headers.emplace_back("ETag", "\"g1\"");
    if (answered++ == 0) {
      reply.body.resize(40000);
      reply.behaviour = testsupport::ScriptedReply::Behaviour::CloseMidBody;
    }
    return reply;
  });
  const std::string url = gzipServer.url("/media/lecture/0.ts");
  downloadOnce(url, "coded.ts");
  ASSERT_EQ(recorder.count(kDownloadError), 1u);
  // Decoded bytes cannot be continued with a range of coded ones: nothing is kept to resume.
  EXPECT_FALSE(exists(partial("coded.ts")));
  EXPECT_FALSE(exists(SIBreakpointsDownload::validatorPathFor(partial("coded.ts"))));
  downloadOnce(url, "coded.ts");
  ASSERT_EQ(recorder.count(kDownloadDidComplete), 1u);
  EXPECT_TRUE(readFile(target("coded.ts")) == plain);
  auto requests = gzipServer.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                            [](const auto& field) {
                              return platform::equalsIgnoringCase(field.first, "Accept-Encoding");
                            }),
              1);
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  }
  EXPECT_FALSE(requests[1].header("Range"));
  EXPECT_EQ(testsupport::filesIn(platform::Paths::temporary()), std::vector<std::string>{});
}

TEST_F(SIDownloadManagerTest, AKeptValidatorThatIsNoValidatorStartsTheFileOver) {
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/1.ts"));
  const std::string kept[] = {
      std::string("\"v1\"\rX-Injected: 1\n"),     // a bare CR would end the header line
      std::string("\0\"v1\"\n", 6),               // a NUL would cut the header to nothing
      std::string("\"v1\"\n\"v2\"\n"),            // two validators
      std::string("\"v1\""),                      // cut before its line end
      std::string("\n"),                          // empty
      std::string("\"v 1\"\n"),                   // no entity tag, no date
      std::string("Tue, 01 Dec\x01 2026 GMT\n"),  // a control character in a date
      std::string(2000, 'a') + "\n",              // longer than any validator
  };
  for (const auto& text : kept) {
    SCOPED_TRACE(testing::PrintToString(text));
    server.clearRequests();
    std::filesystem::remove(target("1.ts"));
    writeFile(partial("1.ts"), whole.substr(0, 1000));
    writeFile(SIBreakpointsDownload::validatorPathFor(partial("1.ts")), text);
    EXPECT_EQ(fetch("lecture1/1.ts", "1.ts"), kDownloadDidComplete);
    auto requests = server.requestsTo("/media/lecture1/1.ts");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("Range")) << "the partial bytes' version is unknown";
    EXPECT_FALSE(requests[0].hasHeader("If-Range"));
    EXPECT_EQ(readFile(target("1.ts")), whole);
    EXPECT_EQ(testsupport::filesIn(platform::Paths::temporary()), std::vector<std::string>{});
  }
  // A validator that reads as one is sent back with the range.
  server.clearRequests();
  std::filesystem::remove(target("1.ts"));
  writeFile(partial("1.ts"), whole.substr(0, 1000));
  writeFile(SIBreakpointsDownload::validatorPathFor(partial("1.ts")), "\"v1\"\n");
  fetch("lecture1/1.ts", "1.ts");
  auto requests = server.requestsTo("/media/lecture1/1.ts");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
}

// A validator with no partial file beside it (a stop between a file's move and the removal of
// its validator leaves one) speaks for no bytes: the file is asked for whole, and when that
// answer is cut, its resume does not send the stale validator along.
TEST_F(SIDownloadManagerTest, AValidatorLeftWithoutAPartialFileIsNeverSent) {
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/1.ts"));
  writeFile(SIBreakpointsDownload::validatorPathFor(partial("1.ts")), "\"stale\"\n");
  server.cutAfter("/media/lecture1/1.ts", 1200);
  EXPECT_EQ(fetch("lecture1/1.ts", "1.ts"), kDownloadError);
  EXPECT_EQ(fetch("lecture1/1.ts", "1.ts"), kDownloadDidComplete);
  auto requests = server.requestsTo("/media/lecture1/1.ts");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  EXPECT_FALSE(requests[0].hasHeader("If-Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=1200-");
  EXPECT_FALSE(requests[1].hasHeader("If-Range"));
  EXPECT_EQ(readFile(target("1.ts")), whole);
  EXPECT_EQ(testsupport::filesIn(platform::Paths::temporary()), std::vector<std::string>{});
}

// What came to stand at the target while its file was fetched: a file is replaced and an empty
// folder gives way; a folder with something in it stays, and the move fails with a file error
// that keeps the partial file for another try. A move that fails for another reason (the
// partial file taken away) leaves a file at the target as it was.
TEST_F(SIDownloadManagerTest, AFinishedFileTakesTheTargetUnlessAFolderWithContentsHoldsIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> place;
    bool moved;
    const char* keptAt;  // after the target's path, the file that must stay when not moved
    bool partialStays;
  };
  const Case cases[] = {
      {"a file", [](const std::string& path) { writeFile(path, "older bytes"); }, true, "", false},
      {"an empty folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       true, "", false},
      {"a folder with a file",
       [](const std::string& path) {
         std::filesystem::create_directory(path);
         writeFile(path + "/inside", "x");
       },
       false, "/inside", true},
      {"a file, the partial file taken away",
       [](const std::string& path) {
         writeFile(path, "x");
         std::filesystem::remove(SIDownloadManager::tempFilePathFor(path));
       },
       false, "", false},
  };
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/1.ts"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(target("1.ts"));
    std::filesystem::remove(partial("1.ts"));
    recorder.clear();
    server.holdAfter("/media/lecture1/1.ts", 1200);
    downloader->addDownloadFileTaskInQueue(server.mediaUrl("lecture1/1.ts"), target("1.ts"), true,
                                           false);
    ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/1.ts"); }));
    // The answer has begun the partial file.
    ASSERT_TRUE(runUntilWatching([&] { return exists(partial("1.ts")); }));
    c.place(target("1.ts"));
    server.releaseHolds();
    ASSERT_TRUE(runUntil(
        [&] { return recorder.count(kDownloadError) + recorder.count(kDownloadDidComplete) > 0; }));
    if (c.moved) {
      EXPECT_EQ(recorder.count(kDownloadDidComplete), 1u);
      EXPECT_EQ(readFile(target("1.ts")), whole);
      EXPECT_FALSE(exists(partial("1.ts")));
    } else {
      ASSERT_TRUE(lastError());
      EXPECT_EQ(lastError()->domain(), platform::kPOSIXErrorDomain);
      EXPECT_EQ(readFile(target("1.ts") + c.keptAt), "x");
      if (c.partialStays) {
        EXPECT_EQ(readFile(partial("1.ts")), whole);
      }
    }
  }
}

// Where the platform offers a device that is always full, a partial file made a link to it
// fails every write with ENOSPC, as a full disk does.
bool canFillTheDisk(const std::string& partialPath) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(partialPath).parent_path(), error);
  if (!std::filesystem::exists("/dev/full", error)) return false;
  std::filesystem::create_symlink("/dev/full", partialPath, error);
  return !error;
}

bool isLinkPresent(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_symlink(path, ignored);
}

TEST_F(SIDownloadManagerTest, AFullDiskIsNamedAndLeavesNoPartialFileBehind) {
  if (!canFillTheDisk(partial("0.ts"))) GTEST_SKIP() << "no /dev/full to fill the disk with";
  EXPECT_EQ(fetch("lecture1/0.ts", "0.ts"), kDownloadError);
  ASSERT_TRUE(lastError());
  EXPECT_EQ(lastError()->domain(), platform::kPOSIXErrorDomain);
  EXPECT_EQ(lastError()->code(), ENOSPC);
  EXPECT_EQ(lastError()->localizedDescription(), std::strerror(ENOSPC));
  // What could not be completed is gone, so it holds no space the next files need.
  EXPECT_FALSE(isLinkPresent(partial("0.ts")));
  EXPECT_FALSE(exists(target("0.ts")));
  EXPECT_EQ(fetch("lecture1/0.ts", "0.ts"), kDownloadDidComplete);
  EXPECT_TRUE(readFile(target("0.ts")) == readFile(server.fixturePath("lectures/lecture1/0.ts")));
}

TEST_F(SIDownloadManagerTest, ATransportStreamCutMidPacketIsFetchedAgainWhateverItsLength) {
  // 25 whole packets.
  const std::string whole = (readFile(server.fixturePath("lectures/lecture1/0.ts")) +
                             readFile(server.fixturePath("lectures/lecture1/1.ts")))
                                .substr(0, 4700);
  ASSERT_EQ(whole.size() % 188, 0u);
  using Behaviour = testsupport::ScriptedReply::Behaviour;
  const struct {
    const char* name;
    std::size_t cutAt;  // the bytes of the first answer
    Behaviour behaviour;
  } cases[] = {
      {"nothing after the head", 0, Behaviour::CloseWithoutLength},
      {"mid-packet", 3 * 188 + 100, Behaviour::CloseWithoutLength},
      {"mid-packet before a second packet", 100, Behaviour::CloseWithoutLength},
      // The server announces the length of what it sends, which is not the whole segment.
      {"announced short, mid-packet", 3700, Behaviour::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first answer cut short, later ones whole.
    std::atomic<int> answered{0};
    testsupport::ScriptedServer cutter([&](const testsupport::ScriptedRequest&) {
      testsupport::ScriptedReply reply;
      reply.headers.emplace_back("Content-Type", "video/mp2t");
      const bool first = answered++ == 0;
      reply.behaviour = first ? c.behaviour : Behaviour::CloseWithoutLength;
      reply.body = first ? whole.substr(0, c.cutAt) : whole;
      return reply;
    });
    const std::string file = std::string("cut") + std::to_string(c.cutAt) + ".ts";
    recorder.clear();
    downloader->addDownloadFileTaskInQueue(cutter.url("/media/0.ts"), target(file), true, false,
                                           true);
    ASSERT_TRUE(runUntil(
        [&] { return recorder.count(kDownloadError) + recorder.count(kDownloadDidComplete) > 0; }));
    EXPECT_EQ(recorder.count(kDownloadError), 0u);
    EXPECT_TRUE(readFile(target(file)) == whole) << readFile(target(file)).size();
    EXPECT_EQ(cutter.requestCount(), 2u);
    EXPECT_FALSE(cutter.requests().back().header("Range")) << "fetched again from its start";
  }
}

TEST_F(SIDownloadManagerTest, AMediaAnswerAlwaysCutIsNeverStored) {
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/0.ts"));
  for (auto behaviour : {testsupport::ScriptedReply::Behaviour::CloseWithoutLength,
                         testsupport::ScriptedReply::Behaviour::Normal}) {
    testsupport::ScriptedServer cutter([&](const testsupport::ScriptedRequest&) {
      testsupport::ScriptedReply reply;
      reply.headers.emplace_back("Content-Type", "application/octet-stream");
      reply.behaviour = behaviour;
      reply.body = whole.substr(0, 188 * 2 + 7);
      return reply;
    });
    recorder.clear();
    downloader->addDownloadFileTaskInQueue(cutter.url("/media/0.ts"), target("0.ts"), true, false,
                                           true);
    ASSERT_TRUE(runUntil(
        [&] { return recorder.count(kDownloadError) + recorder.count(kDownloadDidComplete) > 0; }));
    ASSERT_EQ(recorder.count(kDownloadError), 1u);
    ASSERT_TRUE(lastError());
    // Answered the same twice, the file is what the server has: its two packets give the player
    // nothing to play, which is a bad answer, not a lost connection.
    EXPECT_EQ(lastError()->code(), platform::kURLErrorBadServerResponse);
    EXPECT_FALSE(exists(target("0.ts")));
    EXPECT_FALSE(exists(partial("0.ts")));
    EXPECT_EQ(cutter.requestCount(), 2u);
  }
}

TEST_F(SIDownloadManagerTest, AContinuedMediaFileIsJudgedByTheBytesItBeganWith) {
  const std::string whole = readFile(server.fixturePath("lectures/lecture1/0.ts"));
  const struct {
    std::string partial;
    std::vector<std::string> ranges;  // asked for, in order
  } cases[] = {
      // A stream's first bytes, held back when the last answer stopped: the rest is asked for.
      {whole.substr(0, 300), {"bytes=300-"}},
      // A portal's page kept by an older release: the file is fetched again from its start.
      {"<html><body>Sign in to the network</body></html>\n", {"bytes=49-", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partial.substr(0, 20));
    server.clearRequests();
    writeFile(partial("0.ts"), c.partial);
    recorder.clear();
    downloader->addDownloadFileTaskInQueue(server.mediaUrl("lecture1/0.ts"), target("0.ts"), true,
                                           false, true);
    ASSERT_TRUE(runUntil(
        [&] { return recorder.count(kDownloadError) + recorder.count(kDownloadDidComplete) > 0; }));
    EXPECT_EQ(recorder.count(kDownloadDidComplete), 1u);
    EXPECT_TRUE(readFile(target("0.ts")) == whole);
    EXPECT_EQ(ranges("lecture1/0.ts"), c.ranges);
    std::filesystem::remove(target("0.ts"));
  }
}

// The verdict on `bytes` as they arrive `chunk` bytes at a time, then as a whole file.
MediaType::Verdict judgedAsTheyArrive(const std::string& bytes, std::size_t chunk) {
  for (std::size_t size = chunk; size < bytes.size(); size += chunk) {
    auto verdict = MediaType::judge(std::string_view(bytes).substr(0, size), false);
    if (verdict != MediaType::Verdict::Undecided) return verdict;
  }
  return MediaType::judge(bytes, true);
}

TEST(MediaTypeTest, EverySegmentThePlayerReadsIsMediaAndPagesAreNot) {
  testsupport::TempHome home;
  std::vector<std::pair<std::string, std::string>> media;  // what, bytes
  for (const auto& kind : downloadtest::segmentKinds()) {
    const std::string path = home.path() + "/segment." + kind.extension;
    ASSERT_TRUE(downloadtest::makeMedia(kind, path)) << kind.name;
    media.emplace_back(kind.name, readFile(path));
  }
  for (const auto& [what, bytes] : media) {
    SCOPED_TRACE(what);
    EXPECT_EQ(MediaType::judge(bytes, true), MediaType::Verdict::Media);
    for (std::size_t chunk : {std::size_t{1000}, std::size_t{16384}})
      EXPECT_EQ(judgedAsTheyArrive(bytes, chunk), MediaType::Verdict::Media) << chunk;
  }

  const std::string page =
      "<!DOCTYPE html><html><body>" + std::string(5000, 'x') + "</body></html>";
  const std::string pages[] = {
      page,
      "<html><body>Sign in</body></html>\n",
      "{\"code\": 500, \"message\": \"busy\"}",
      "G not a stream, only a letter G",
      "#EXTM3U-not\n",
      // A playlist is read by the playlist reader, never as a segment.
      "\xEF\xBB\xBF\n \r\n#EXTM3U\n#EXTINF:2,\na.ts\n",
      "",
      std::string(2 << 20, ' '),
  };
  for (const auto& bytes : pages) {
    SCOPED_TRACE(bytes.substr(0, 30));
    EXPECT_EQ(MediaType::judge(bytes, true), MediaType::Verdict::NotMedia);
    EXPECT_EQ(judgedAsTheyArrive(bytes, 64 * 1024), MediaType::Verdict::NotMedia);
  }
  // Less than the player's first probe tells nothing yet, nor does a page while it goes on.
  EXPECT_EQ(MediaType::judge(media[0].second.substr(0, 1000), false),
            MediaType::Verdict::Undecided);
  EXPECT_EQ(MediaType::judge(page, false), MediaType::Verdict::Undecided);
}

}  // namespace

namespace {

using downloadtest::noiseOf;
using downloadtest::threadCpuSeconds;

// Judging what an answer is asks the player's probes of up to 1 MiB of it; the main loop, which
// delivers every transfer's bytes and draws the screens, spends no more on a refused answer of
// any size than on a stream of the same size taken at its first probe.
TEST_F(SIDownloadManagerTest, JudgingAnAnswerHoldsTheMainLoopNoLongerThanTakingIt) {
  const std::string stream = readFile(server.fixturePath("lectures/lecture1/0.ts"));
  std::string media;
  while (media.size() < (1u << 20)) media += stream;
  media.resize((1u << 20) / 188 * 188);
  // The main thread's CPU time while `bytes` are answered for a segment, and the outcome.
  auto mainThreadSeconds = [&](const std::string& bytes, const std::string& name) {
    testsupport::ScriptedServer answerer([&](const testsupport::ScriptedRequest&) {
      testsupport::ScriptedReply reply;
      reply.headers.emplace_back("Content-Type", "application/octet-stream");
      reply.body = bytes;
      return reply;
    });
    recorder.clear();
    const double before = threadCpuSeconds();
    downloader->addDownloadFileTaskInQueue(answerer.url("/media/" + name), target(name), true,
                                           false, true);
    EXPECT_TRUE(runUntil(
        [&] { return recorder.count(kDownloadError) + recorder.count(kDownloadDidComplete) > 0; }));
    return threadCpuSeconds() - before;
  };
  const double taking = mainThreadSeconds(media, "media.ts");
  ASSERT_EQ(recorder.count(kDownloadDidComplete), 1u);
  for (std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const double refusing = mainThreadSeconds(noiseOf(size), "noise" + std::to_string(size));
    ASSERT_EQ(recorder.count(kDownloadError), 1u);
    EXPECT_EQ(lastError()->code(), platform::kURLErrorBadServerResponse);
    EXPECT_LT(refusing, 2 * taking + 0.005) << "taking a stream: " << taking;
  }
}

}  // namespace

namespace {

// Each rule of the judgement, both ways: bytes the player plays are media, and bytes that would
// pass were the rule loosened are not.
TEST(MediaTypeTest, FilesAreJudgedAsThePlayerReadsThemFirstAndLater) {
  testsupport::TempHome home;
  const std::string folder = home.path();
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds().back(), folder + "/a.ts"));
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds()[1], folder + "/a.mp3"));
  ASSERT_TRUE(downloadtest::makeFragmentedMp4(folder));
  ASSERT_TRUE(downloadtest::makePicture(folder + "/p.png"));
  ASSERT_TRUE(downloadtest::makePicture(folder + "/p.jpg"));
  const std::string ts = readFile(folder + "/a.ts");
  const std::string init = readFile(folder + "/init.mp4");
  // Whole packets with nothing but sync bytes where the player looks: no table, no stream.
  std::string syncedNoise(ts.size(), '\x5a');
  for (std::size_t at = 0; at < syncedNoise.size(); at += 188) syncedNoise[at] = '\x47';
  // The same stream in packets of 204 bytes: 16 bytes of check data after each.
  std::string checked;
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
    checked += ts.substr(at, 188) + std::string(16, '\xff');
  std::string page = "<html><body>Sign in to the network</body></html>\n";
  page += std::string(2100, ' ');
  const std::string webvtt = "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n";
  const std::string srt = "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n";
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"240\">" +
      std::string(3000, ' ') + "</svg>";
  const MediaType::Stream first;
  const MediaType::Stream transport{"mpegts", "", "", {}, ""};
  const MediaType::Stream mp3{"mp3", "", "", {}, ""};
  const MediaType::Stream fragmented{"mov,mp4,m4a,3gp,3g2,mj2", init, "", {}, ""};
  using V = MediaType::Verdict;
  const struct {
    const char* what;
    std::string bytes;
    const MediaType::Stream& stream;
    bool isInit;
    V expected;
  } cases[] = {
      {"a transport stream, first", ts, first, false, V::Media},
      {"a transport stream, later", ts, transport, false, V::Media},
      {"its packets of 204 bytes", checked, first, false, V::Media},
      {"its packets of 204 bytes, later", checked, transport, false, V::Media},
      {"sync bytes with noise between, first", syncedNoise, first, false, V::NotMedia},
      {"sync bytes with noise between, later", syncedNoise, transport, false, V::NotMedia},
      {"a PNG picture, first", readFile(folder + "/p.png"), first, false, V::NotMedia},
      {"a PNG picture, later", readFile(folder + "/p.png"), transport, false, V::NotMedia},
      {"a JPEG picture, first", readFile(folder + "/p.jpg"), first, false, V::NotMedia},
      {"a JPEG picture, later", readFile(folder + "/p.jpg"), mp3, false, V::NotMedia},
      {"an SVG picture", svg, first, false, V::NotMedia},
      {"WebVTT", webvtt, first, false, V::NotMedia},
      {"WebVTT, later", webvtt, transport, false, V::NotMedia},
      {"SRT", srt, first, false, V::NotMedia},
      {"a page padded past the first probe", page, first, false, V::NotMedia},
      {"a page padded past the first probe, later", page, mp3, false, V::NotMedia},
      {"960 bytes of MPEG audio, later", readFile(folder + "/a.mp3").substr(960, 960), mp3, false,
       V::Media},
      {"an init segment", init, first, true, V::Media},
      {"an init segment taken for a segment", init, first, false, V::NotMedia},
      {"a fragment after its init", readFile(folder + "/seg1.m4s"), fragmented, false, V::Media},
      {"a fragment's bytes cut to noise", std::string(5000, '\x01'), fragmented, false,
       V::NotMedia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto judgement = MediaType::judge(c.bytes, true, c.stream, c.isInit);
    EXPECT_EQ(judgement.verdict, c.expected) << judgement.format;
  }
  EXPECT_EQ(MediaType::transportPacketBytes(checked), 204u);
  EXPECT_EQ(MediaType::transportPacketBytes(ts), 188u);
}

// The player's first probe reads on past a part too short to settle the stream into the parts
// after it, up to its largest probe; the judge keeps such a part pending until they settle it.
TEST(MediaTypeTest, APartThatLeavesTheFirstProbeUndecidedIsReadWithThePartsAfterIt) {
  testsupport::TempHome home;
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::lowRateMp3(), home.path() + "/low.mp3", 20));
  const std::string low = readFile(home.path() + "/low.mp3");
  std::size_t at = 0;
  while (at + 25 * 960 <= low.size()) {
    const auto probed = platform::MediaProbe::probe(low.substr(at, 960), true);
    if (probed.format.empty() && probed.score > 0) break;
    at += 960;
  }
  ASSERT_LE(at + 25 * 960, low.size()) << "no part of the made audio ties in the probe";
  const std::string tied = low.substr(at, 960);
  using P = MediaType::Place;
  using V = MediaType::Verdict;
  EXPECT_EQ(MediaType::judgeInStream(tied, true, {}, P::Followed).verdict, V::Pending);
  EXPECT_EQ(MediaType::judgeInStream(tied, false, {}, P::Followed).verdict, V::Undecided);
  EXPECT_EQ(MediaType::judgeInStream(tied, true, {}, P::Last).verdict, V::NotMedia);
  // A settled stream reads the part by its format: pending bytes no longer count.
  EXPECT_EQ(MediaType::judgeInStream(tied, true, {"mp3", "", "noise", {5}, ""}, P::Last).verdict,
            V::Media);

  // Part by part, as the lecture arrives: pending until the parts read so far settle it.
  MediaType::Stream stream;
  MediaType::Judgement judgement;
  std::size_t parts = 0;
  for (; parts < 24; ++parts) {
    judgement =
        MediaType::judgeInStream(low.substr(at + parts * 960, 960), true, stream, P::Followed);
    if (judgement.verdict != V::Pending) break;
    MediaType::addPending(stream, low.substr(at + parts * 960, 960));
  }
  ASSERT_EQ(judgement.verdict, V::Media) << parts << " parts";
  EXPECT_EQ(judgement.format, "mp3");
  EXPECT_GT(parts, 0u);
  MediaType::settle(stream, judgement);
  EXPECT_EQ(stream.format, "mp3");
  EXPECT_TRUE(stream.pending.empty());

  // The probe reads no more than its largest: pending bytes stop there, and what they leave
  // undecided there is no stream, whatever follows.
  MediaType::Stream noisy;
  MediaType::addPending(noisy, downloadtest::noiseOf(platform::MediaProbe::kMaxProbeBytes - 100));
  MediaType::addPending(noisy, downloadtest::noiseOf(1000));
  EXPECT_EQ(noisy.pending.size(), platform::MediaProbe::kMaxProbeBytes);
  EXPECT_EQ(MediaType::judgeInStream(low, true, noisy, P::Followed).verdict, V::NotMedia);
}

// A lecture of many short parts the probe cannot settle costs the judge about what the player's
// probes cost once: the parts that do not reach the next probe size are not probed again.
TEST(MediaTypeTest, ManyShortPartsAreProbedOncePerProbeSize) {
  using P = MediaType::Place;
  using V = MediaType::Verdict;
  const std::string noise = downloadtest::noiseOf(platform::MediaProbe::kMaxProbeBytes);
  const double start = threadCpuSeconds();
  const auto once = MediaType::judgeInStream(noise, true, {}, P::Last).verdict;
  const double probedOnce = threadCpuSeconds() - start;
  EXPECT_EQ(once, V::NotMedia);

  constexpr std::size_t kPart = 960;
  const std::string parts = noise + noise;
  MediaType::Stream stream;
  MediaType::Judgement judgement;
  std::size_t at = 0;
  const double before = threadCpuSeconds();
  for (; at + kPart <= parts.size(); at += kPart) {
    judgement = MediaType::judgeInStream(parts.substr(at, kPart), true, stream, P::Followed);
    if (judgement.verdict != V::Pending) break;
    MediaType::addPending(stream, parts.substr(at, kPart));
  }
  const double partByPart = threadCpuSeconds() - before;
  // Read on up to the player's largest probe, and refused there.
  EXPECT_EQ(judgement.verdict, V::NotMedia);
  EXPECT_GE(at + kPart, platform::MediaProbe::kMaxProbeBytes - kPart);
  EXPECT_LT(partByPart, 4 * probedOnce + 0.01) << "the whole once: " << probedOnce;
}

}  // namespace

namespace {

// A later file is read as the player's demuxer reads it after the files before: what a fresh
// demuxer reads nothing of (parts without tables, a last part of one frame) is media after the
// stream's carry, and what the demuxer takes nothing of after it (noise between sync bytes, a
// picture, a page) is not. An error page kept pending gives the player nothing of the stream
// that settles after it.
TEST(MediaTypeTest, ALaterFileIsReadAfterWhatTheFilesBeforeItLeft) {
  testsupport::TempHome home;
  const std::string folder = home.path();
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds().back(), folder + "/a.ts", 2));
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds()[0], folder + "/a.mp3"));
  ASSERT_TRUE(downloadtest::makePicture(folder + "/p.png"));
  ASSERT_TRUE(downloadtest::makeFragmentedMp4(folder));
  using P = MediaType::Place;
  using V = MediaType::Verdict;
  // The stream once its first files are read as the downloader reads them.
  auto settledBy = [](const std::vector<std::string>& files) {
    MediaType::Stream stream;
    for (const auto& file : files) {
      auto judgement = MediaType::judgeInStream(file, true, stream, P::Followed);
      if (judgement.verdict == V::Pending) MediaType::addPending(stream, file);
      MediaType::settle(stream, judgement);
    }
    return stream;
  };
  const auto parts = downloadtest::transportParts(readFile(folder + "/a.ts"), 5);
  ASSERT_GT(parts.size(), 8u);
  const MediaType::Stream transport = settledBy({parts[0], parts[1], parts[2]});
  ASSERT_EQ(transport.format, "mpegts");
  EXPECT_LE(transport.carry.size(), StreamCarry::kMostPids * 188);
  const std::string mp3 = readFile(folder + "/a.mp3");
  const std::size_t lastFrame = downloadtest::lastFrameAt("mp3", mp3);
  ASSERT_GT(lastFrame, 0u);
  const MediaType::Stream audio = settledBy({mp3.substr(0, lastFrame)});
  ASSERT_EQ(audio.format, "mp3");
  EXPECT_EQ(audio.carry.size(), StreamCarry::kElementaryBytes);
  // The same sound after an ID3 tag of 8,000 bytes (a cover picture's size): the demuxer reads
  // past it, and so does what it keeps.
  constexpr std::size_t kTagBytes = 8000;
  const std::string tag =
      std::string("ID3\x04\x00\x00", 6) + static_cast<char>(kTagBytes >> 21 & 0x7f) +
      static_cast<char>(kTagBytes >> 14 & 0x7f) + static_cast<char>(kTagBytes >> 7 & 0x7f) +
      static_cast<char>(kTagBytes & 0x7f) + std::string(kTagBytes, '\0');
  const MediaType::Stream taggedAudio = settledBy({tag + mp3.substr(0, lastFrame)});
  ASSERT_EQ(taggedAudio.format, "mp3");
  std::string syncedNoise = downloadtest::noiseOf(5 * 188);
  for (std::size_t at = 0; at < syncedNoise.size(); at += 188) syncedNoise[at] = '\x47';
  const std::string page = "<html><body>Sign in to the network</body></html>\n";
  const std::string png = readFile(folder + "/p.png");
  const struct {
    const char* what;
    std::string bytes;
    const MediaType::Stream& stream;
    V expected;
  } cases[] = {
      {"five packets of sound without tables", parts[5], transport, V::Media},
      {"the last part of the stream", parts.back(), transport, V::Media},
      {"one packet continuing a PES", parts[7].substr(188, 188), transport, V::Media},
      {"noise between sync bytes", syncedNoise, transport, V::NotMedia},
      {"a picture after a transport stream", png, transport, V::NotMedia},
      {"a page after a transport stream", page, transport, V::NotMedia},
      {"a last frame of MPEG audio", mp3.substr(lastFrame), audio, V::Media},
      {"a last frame of MPEG audio after a large tag", mp3.substr(lastFrame), taggedAudio,
       V::Media},
      {"a page after MPEG audio", page, audio, V::NotMedia},
      {"noise after MPEG audio", downloadtest::noiseOf(3000), audio, V::NotMedia},
      {"a picture after MPEG audio", png, audio, V::NotMedia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MediaType::judgeInStream(c.bytes, true, c.stream, P::Last).verdict, c.expected);
  }
  // Without the carry, a fresh demuxer reads nothing of either.
  MediaType::Stream forgetful = transport;
  forgetful.carry.clear();
  EXPECT_EQ(MediaType::judgeInStream(parts[5], true, forgetful, P::Last).verdict, V::NotMedia);
  forgetful = audio;
  forgetful.carry.clear();
  EXPECT_EQ(MediaType::judgeInStream(mp3.substr(lastFrame), true, forgetful, P::Last).verdict,
            V::NotMedia);
  // Fragments stand alone after their init: nothing is carried.
  EXPECT_TRUE(
      StreamCarry::after("mov,mp4,m4a,3gp,3g2,mj2", {}, readFile(folder + "/seg0.m4s")).empty());

  // An error page answered for the first part is kept pending (the probe cannot tell yet), and
  // refused with the part that settles the stream after it, of which it is no part.
  const std::string forbidden = "<html><head><title>403 Forbidden</title></head></html>\n";
  MediaType::Stream opened;
  ASSERT_EQ(MediaType::judgeInStream(forbidden, true, opened, P::Followed).verdict, V::Pending);
  MediaType::addPending(opened, forbidden);
  const std::string rest = parts[0] + parts[1] + parts[2];
  EXPECT_EQ(MediaType::judgeInStream(rest, true, opened, P::Followed).verdict, V::NotMedia);
  EXPECT_EQ(MediaType::judgeInStream(rest, true, {}, P::Followed).verdict, V::Media);
}

// A segment's name is judged as the player's playlist reader judges it: its extension must be
// one the reader allows and fit the format, where the lecture names it and in the stored copy.
TEST(MediaTypeTest, SegmentNamesFitTheirFormatAsThePlayersReaderJudges) {
  const std::string ts = "mpegts";
  const std::string mp3 = "mp3";
  const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  const struct {
    const std::string& format;
    const char* url;
    const char* stored;
    bool fits;
  } cases[] = {
      {ts, "http://h/v/s0.ts", "s0.ts", true},
      {ts, "http://h/v/S0.TS", "S0.TS", true},
      {ts, "https://h/v/s0.ts?token=1", "s0.ts", true},
      {ts, "http://h/v/s0.ts#t=2", "s0.ts", true},
      {ts, "http://h/v/s0.m2ts", "s0.m2ts", false},
      {ts, "http://h/v/s0", "s0", false},
      {ts, "http://h/v/get.php?id=3", "get.php", false},
      {ts, "http://h/v/get.php?x=.ts", "get.php", false},
      {ts, "http://h/v/s0.aac", "s0.aac", false},
      {ts, "http://h/v.ts/s0", "s0", false},
      {mp3, "http://h/v/s0.mp3", "s0.mp3", true},
      {mp3, "http://h/v/s0.ts", "s0.ts", false},
      {mp4, "http://h/v/seg0.m4s", "seg0.m4s", true},
      {mp4, "http://h/v/seg0.mp4", "seg0.mp4", true},
      {mp4, "http://h/v/seg0.txt", "seg0.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " as " + c.format);
    EXPECT_EQ(MediaType::fitsSegmentName(c.format, c.url, c.stored), c.fits);
  }
}

}  // namespace

namespace {

// A part read after the stream's carry costs a few reads of it, not more: the main thread judges
// such parts in place, one for each part of a long lecture.
TEST(MediaTypeTest, APartReadAfterTheCarryCostsAFewFreshReadsOfIt) {
  testsupport::TempHome home;
  ASSERT_TRUE(
      downloadtest::makeMedia(downloadtest::segmentKinds().back(), home.path() + "/a.ts", 2));
  const std::string ts = readFile(home.path() + "/a.ts");
  const auto parts = downloadtest::transportParts(ts, 5);
  ASSERT_GT(parts.size(), 10u);
  MediaType::Stream stream;
  auto first = MediaType::judgeInStream(ts, true, stream, MediaType::Place::Followed);
  MediaType::settle(stream, first);
  ASSERT_EQ(stream.format, "mpegts");
  // Five packets of the same stream that a fresh demuxer reads: its tables and a PES start.
  const std::string& tabled = parts[0];
  MediaType::Stream fresh = stream;
  fresh.carry.clear();
  constexpr int kRounds = 200;
  auto cpuOf = [&](const std::string& part, const MediaType::Stream& settled) {
    const double start = downloadtest::threadCpuSeconds();
    for (int i = 0; i < kRounds; ++i) {
      const auto judgement = MediaType::judgeInStream(part, true, settled, MediaType::Place::Last);
      EXPECT_EQ(judgement.verdict, MediaType::Verdict::Media);
    }
    return downloadtest::threadCpuSeconds() - start;
  };
  const double alone = cpuOf(tabled, fresh);
  const double carried = cpuOf(parts[5], stream);
  EXPECT_LT(carried, 5 * alone + 0.01) << "read alone: " << alone;
}

}  // namespace
