// The lecture pipeline end to end: DownloadManager, DownloadList and SIDownloadManager against
// the fake course server on loopback, with real files in a test home.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "DownloadTestSupport.h"
#include "download/DownloadManager.h"
#include "download/DownloadNotifications.h"
#include "download/DownloadUtil.h"
#include "download/SIDownloadManager.h"
#include "download/StoredLecture.h"
#include "fakeserver/FakeCourseServer.h"
#include "httpengine/HttpEngine.h"
#include "httpengine/HttpEngineNotifications.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Thread.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/WebViewTesting.h"
#include "platform/net/Reachability.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/Pictures.h"
#include "support/ResidentSize.h"
#include "support/Surfaces.h"
#include "support/TempHome.h"
#include "support/media/PlayedByPlayer.h"

namespace {

using testsupport::exists;
using testsupport::filesIn;
using testsupport::readFile;
using testsupport::runUntil;
using testsupport::runUntilWatching;
using testsupport::writeFile;
using Strings = std::vector<std::string>;

// The most main-thread CPU time one turn of the main loop may take while a lecture of 12,000
// files (600 in the sanitizer builds, which run this code 10 to 25 times slower) is listed
// and its stored files stepped through: present files go in slices of a few milliseconds
// (they took 150 ms and more in one turn).
constexpr double kLongestTurnSeconds = testsupport::kSanitizedBuild ? 0.2 : 0.05;
// The same while such a lecture starts and resumes: its playlist is listed off the main thread
// (12,000 entries named and stored took 14-30 ms of it in one turn), the turn that takes the
// list holds it 4-8 ms, and every step left on it gives the loop back after 3 ms.
constexpr double kShortTurnSeconds = testsupport::kSanitizedBuild ? 0.1 : 0.012;
// The files of such a lecture.
constexpr int kLongLectureFiles = testsupport::kSanitizedBuild ? 600 : 12000;

// Runs the main loop until `done` holds and answers the main thread's CPU time of its longest
// turn between two looks at `done` (the loop looks after each item): how long one item held
// the loop, which a loaded machine does not lengthen. The looks themselves are not counted.
double longestMainLoopTurn(const std::function<bool()>& done) {
  double longest = 0;
  double last = downloadtest::threadCpuSeconds();
  EXPECT_TRUE(runUntil(
      [&] {
        longest = std::max(longest, downloadtest::threadCpuSeconds() - last);
        const bool isDone = done();
        last = downloadtest::threadCpuSeconds();
        return isDone;
      },
      120));
  return longest;
}

class DownloadPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    root = platform::Paths::documents() + "/7";
    manager = std::make_unique<DownloadManager>();
    manager->setDownloadToPath(root);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << downloadtest::describe(recorder, server);
    manager->pauseAllDownload();
    SIDownloadManager::sharedSIDownloadManager()->cancelAllDonloads();
    downloadtest::reachability().setFlags(platform::kReachabilityFlagsReachable);
  }

  std::shared_ptr<CourseWare> lecture(const std::string& fixture) {
    auto cw = std::make_shared<CourseWare>();
    cw->setVideoUrl(server.mediaUrl(fixture + "/index.m3u8"));
    cw->setUrl(server.mediaUrl(fixture + "/notes.html"));
    return cw;
  }
  static std::string key(int cwId) {
    return DownloadUtil::getAbsoluteString("110000", "2014", std::to_string(cwId));
  }
  std::string folder(const std::string& key) const { return root + "/" + key; }
  std::string fixture(const std::string& relative) const {
    return readFile(server.fixturePath("lectures/" + relative));
  }
  bool finished(const std::string& key) const {
    auto keys = recorder.keys(kCellFinish);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  bool failed(const std::string& key) const {
    auto keys = recorder.keys(kCellNetworkError);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  std::string partialOf(const std::string& key, const std::string& file) const {
    return SIDownloadManager::tempFilePathFor(folder(key) + "/" + file);
  }
  // The segments and playlist in `key`'s folder are those of the fixture lecture.
  void expectPlaylistAndSegments(const std::string& key, const std::string& source) {
    for (const auto& file : {"index.m3u8", "0.ts", "1.ts", "2.ts", "3.ts"})
      EXPECT_TRUE(readFile(folder(key) + "/" + file) == fixture(source + "/" + file))
          << key << "/" << file << " differs from " << source << "/" << file;
  }
  // What the learner's own player makes of the stored copy whose playlist is at `path`, from its
  // files alone: the course server hears nothing while it plays.
  testsupport::PlayedByPlayer playedOffline(const std::string& path) const {
    const std::size_t heard = server.requests().size();
    testsupport::PlayedByPlayer played = testsupport::playByPlayer(path);
    EXPECT_EQ(server.requests().size(), heard) << path << ": the stored copy reached the network";
    return played;
  }
  // The stored copy at `path` plays from its files every packet the player plays of the lecture
  // online at `url`.
  void expectPlaysAsOnline(const std::string& path, const std::string& url) const {
    const testsupport::PlayedByPlayer online = testsupport::playByPlayer(url);
    ASSERT_TRUE(online.plays()) << url << ": " << online;
    const testsupport::PlayedByPlayer stored = playedOffline(path);
    EXPECT_TRUE(stored.plays()) << path << ": " << stored;
    EXPECT_EQ(stored.playthrough.videoPackets, online.playthrough.videoPackets) << stored;
    EXPECT_EQ(stored.playthrough.audioPackets, online.playthrough.audioPackets) << stored;
  }
  // The stored copy of `key` plays as the fixture lecture "lecture1" does online.
  void expectPlaysAsLecture1(const std::string& key) const {
    expectPlaysAsOnline(folder(key) + "/index.m3u8", server.mediaUrl("lecture1/index.m3u8"));
  }
  // Serves the lecture "long" of `kLongLectureFiles` segments and stores every one of them in
  // `key`'s folder, as an earlier try left it: the same segment under every name, as the judge
  // reads each.
  void storeLongLecture(const std::string& key) {
    std::string playlist = "#EXTM3U\n";
    std::filesystem::create_directories(folder(key));
    writeFile(folder(key) + "/0.ts", fixture("lecture1/0.ts"));
    for (int i = 0; i < kLongLectureFiles; ++i) {
      const std::string name = std::to_string(i) + ".ts";
      playlist += "#EXTINF:2,\n" + name + "\n";
      if (i > 0) std::filesystem::create_hard_link(folder(key) + "/0.ts", folder(key) + "/" + name);
    }
    server.setAnswer("/media/long/index.m3u8", 200, playlist);
  }
  Strings rangesAskedFor(const std::string& path) const {
    Strings ranges;
    for (const auto& request : server.requestsTo(path)) ranges.push_back(request.header("Range"));
    return ranges;
  }

  testsupport::TempHome home;
  fakeserver::FakeCourseServer server;
  downloadtest::Recorder recorder;

 protected:
  std::string root;
  std::unique_ptr<DownloadManager> manager;
};

TEST_F(DownloadPipelineTest, ALectureDownloadsCompletely) {
  const std::string k = key(9001);
  manager->addDownlodTask(lecture("lecture1"), k);
  EXPECT_EQ(recorder.count(kStartDown), 1u);  // at once
  EXPECT_EQ(manager->currentCwId(), k);
  ASSERT_TRUE(runUntil([&] { return finished(k); }));

  EXPECT_EQ(filesIn(folder(k)), (Strings{"0.ts", "1.ts", "2.ts", "3.ts", "figure.png", "index.m3u8",
                                         "leture.htm", "logo.jpg", "notes.css", "notes.js"}));
  expectPlaylistAndSegments(k, "lecture1");
  EXPECT_EQ(readFile(folder(k) + "/notes.js"), fixture("lecture1/js/notes.js"));
  EXPECT_EQ(readFile(folder(k) + "/notes.css"), fixture("lecture1/css/notes.css"));
  EXPECT_EQ(readFile(folder(k) + "/figure.png"), fixture("lecture1/images/figure.png"));
  EXPECT_EQ(readFile(folder(k) + "/logo.jpg"), fixture("lecture1/images/logo.jpg"));

  std::string page = readFile(folder(k) + "/leture.htm");
  EXPECT_NE(page.find("src=\"notes.js\""), std::string::npos);
  EXPECT_NE(page.find("href=\"notes.css\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"figure.png\" alt=\"图一\">\n<p>再看一遍：</p>\n"
                      "<img src=\"figure.png\""),
            std::string::npos);
  EXPECT_EQ(page.find("images/"), std::string::npos);

  // The playlist and page are read once each, then the files fetched one at a time in list
  // order (the playlist, stored already, is not asked for again); the figure used twice is
  // fetched once.
  Strings paths;
  for (const auto& request : server.requests()) {
    paths.push_back(request.path);
    if (request.path != "/media/lecture1/notes.html") {
      EXPECT_FALSE(request.header("User-Agent").empty()) << request.path;
    }
  }
  EXPECT_EQ(paths, (Strings{"/media/lecture1/index.m3u8", "/media/lecture1/notes.html",
                            "/media/lecture1/0.ts", "/media/lecture1/1.ts", "/media/lecture1/2.ts",
                            "/media/lecture1/3.ts", "/media/lecture1/js/notes.js",
                            "/media/lecture1/css/notes.css", "/media/lecture1/images/figure.png",
                            "/media/lecture1/images/logo.jpg"}));
  EXPECT_EQ(recorder.count(kCellNetworkError), 0u);
  auto progress = recorder.named(kChangP);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().text(kProgressKey), "1.000");
  EXPECT_EQ(progress.back().text(kCwIdKey), k);
  EXPECT_TRUE(manager->isDownload());
  EXPECT_FALSE(manager->currentCwId());
  EXPECT_EQ(manager->downingCount(), 0u);
  EXPECT_TRUE(filesIn(platform::Paths::temporary()).empty());
  expectPlaysAsLecture1(k);
}

// Pictures named with a blank, with Chinese or with an escape already written are asked for
// with their URL escaped (the HTTP client refuses a raw blank or non-ASCII byte), stored under
// the name the page's reference resolves to, and drawn when the stored page is read from the
// lecture folder, each in its own colour one below the other.
TEST_F(DownloadPipelineTest, PicturesNamedWithBlanksOrChineseAreFetchedAndDrawnOffline) {
  struct Picture {
    std::string written;  // in the page
    std::string served;   // the server's path, as the request names it decoded
    std::string stored;   // in the lecture folder
    std::uint32_t rgb;
  };
  const std::vector<Picture> pictures = {
      {"a b.png", "a b.png", "a b.png", 0xCC3333},
      {"讲 义.png", "讲 义.png", "讲 义.png", 0x33CC33},
      {"c%20d.png", "c d.png", "c%20d.png", 0x3333CC},
  };
  std::string page = "<html><body style=\"margin: 0\">";
  for (const auto& picture : pictures) {
    page += "<img style=\"display: block\" src=\"" + picture.written + "\">";
    server.setAnswer("/media/pictures/" + picture.served, 200,
                     testsupport::pngBytes(100, 10, 0xFF000000 | picture.rgb), "image/png");
  }
  server.setAnswer("/media/pictures/notes.html", 200, page + "</body></html>",
                   "text/html; charset=utf-8");
  auto cw = lecture("lecture1");
  cw->setUrl(server.mediaUrl("pictures/notes.html"));
  const std::string k = key(9050);
  manager->addDownlodTask(cw, k);
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  ASSERT_TRUE(finished(k));
  for (const auto& picture : pictures) {
    EXPECT_EQ(server.requestsTo("/media/pictures/" + picture.served).size(), 1u) << picture.written;
    EXPECT_TRUE(exists(folder(k) + "/" + picture.stored)) << picture.stored;
  }

  auto view = mediatest::patientView(platform::Rect{0, 0, 320, 212});
  auto delegate = std::make_shared<mediatest::Recorder>();
  view->setDelegate(delegate);
  const std::size_t heard = server.requests().size();
  view->loadRequest(platform::URLRequest("file://" + folder(k) + "/leture.htm"));
  ASSERT_TRUE(runUntil([&] { return delegate->ended(); }));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  ASSERT_TRUE(runUntil([&] { return !view->isLoadingResources(); }));
  cairo_surface_t* surface = mediatest::drawn(*view);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 10.0 * i, 100, 10, pictures[i].rgb), 0)
        << pictures[i].written;
  }
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 30, 320, 182, 0xFFFFFF), 0);
  cairo_surface_destroy(surface);
  EXPECT_EQ(server.requests().size(), heard) << "the stored page reached the network";
  // The page's layout runs on the worker pool and may outlive its view.
  view.reset();
  EXPECT_TRUE(runUntilWatching(
      [] { return platform::dispatch::WorkerPool::shared().jobsInFlight() == 0; }));
}

// A link to a folder elsewhere planted at Documents, at the learner's folder or at the
// lecture's folder before the first download: the lecture fails with the POSIX error naming the
// link, nothing is fetched or written elsewhere, the link stays as it is and the refusal is
// logged. Once the link is gone, the lecture downloads into real folders made in its place.
TEST_F(DownloadPipelineTest,
       ALinkPlantedOnTheWayToTheLectureFolderFailsTheLectureAndWritesNothing) {
  namespace fs = std::filesystem;
  const std::string documents = home.path() + "/Documents";
  const std::string elsewhere = home.path() + "/elsewhere";
  const std::string k = key(9001);
  const std::pair<const char*, std::string> cases[] = {{"Documents", documents},
                                                       {"the learner's folder", root},
                                                       {"the lecture's folder", folder(k)}};
  for (const auto& [what, link] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(documents);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(elsewhere, link);
    recorder.clear();
    server.clearRequests();
    platform::ScopedSystemLogCapture log;
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] { return failed(k) || finished(k); }));
    ASSERT_TRUE(failed(k));
    auto failures = recorder.named(kCellNetworkError);
    ASSERT_EQ(failures.size(), 1u);
    const platform::Value* error = platform::find(failures[0].info, kErrorKey);
    ASSERT_TRUE(error && error->object<platform::Error>());
    const platform::Error& refused = *error->object<platform::Error>();
    EXPECT_EQ(refused.domain(), platform::kPOSIXErrorDomain);
    const platform::Value* reason =
        platform::find(refused.userInfo(), platform::kLocalizedFailureReasonKey);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->stringValue().find("\"" + link + "\""), std::string::npos)
        << reason->stringValue();
    EXPECT_TRUE(server.requests().empty()) << "nothing is fetched for a folder refused";
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written through the link";
    EXPECT_EQ(fs::read_symlink(link), elsewhere) << "the link is left as it was";
    bool logged = false;
    for (const std::string& line : log.lines())
      logged |= line.find("\"" + link + "\", a link or no folder") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(manager->isDownload());

    fs::remove(link);
    recorder.clear();
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] { return failed(k) || finished(k); }));
    EXPECT_TRUE(finished(k));
    for (const std::string& made : {documents, root, folder(k)})
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(made))) << made;
    expectPlaylistAndSegments(k, "lecture1");
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// The lecture's folder renamed away and a link to a folder elsewhere put in its place while the
// download runs (its playlist held on the way): the playlist, the page and every file go on to
// the folder checked when the download began, a stored file refused is removed from there, and
// nothing elsewhere is written, read or removed. Elsewhere holds files named like the lecture's.
TEST_F(DownloadPipelineTest,
       ALinkSwappedInForTheLectureFolderDuringADownloadLeadsNothingElsewhere) {
  namespace fs = std::filesystem;
  const std::string k = key(9001);
  const std::string elsewhere = home.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  for (const char* name : {"index.m3u8", "0.ts", "1.ts", "leture.htm"})
    writeFile(elsewhere + "/" + name, std::string("elsewhere ") + name);
  const Strings before = filesIn(elsewhere);
  // Stored by an earlier release: noise where the first segment belongs, refused once read.
  fs::create_directories(folder(k));
  writeFile(folder(k) + "/0.ts", downloadtest::noiseOf(std::size_t{1} << 20));
  server.holdAfter("/media/lecture1/index.m3u8", 10);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/index.m3u8"); }));
  const std::string moved = folder(k) + ".moved";
  fs::rename(folder(k), moved);
  fs::create_symlink(elsewhere, folder(k));
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  EXPECT_TRUE(finished(k));
  EXPECT_EQ(filesIn(elsewhere), before);
  for (const char* name : {"index.m3u8", "0.ts", "1.ts", "leture.htm"})
    EXPECT_EQ(readFile(elsewhere + "/" + name), std::string("elsewhere ") + name) << name;
  EXPECT_EQ(fs::read_symlink(folder(k)), elsewhere) << "the link is left as it was";
  // Everything went to the folder checked, under its new name.
  for (const auto& file : {"index.m3u8", "0.ts", "1.ts", "2.ts", "3.ts"})
    EXPECT_TRUE(readFile(moved + "/" + file) == fixture(std::string("lecture1/") + file)) << file;
  EXPECT_TRUE(exists(moved + "/leture.htm"));
  EXPECT_EQ(server.requestsTo("/media/lecture1/0.ts").size(), 1u);
}

// The learner's folder, or the lecture's, made beforehand by another user or left writable by
// others: refused as a link is. The lecture fails at once with EPERM naming the folder, nothing
// is fetched, and nothing is written there.
TEST_F(DownloadPipelineTest, AFolderThatIsNotTheLearnersFailsTheLectureAndIsNotWritten) {
  namespace fs = std::filesystem;
  const std::string k = key(9001);
  struct Case {
    const char* what;
    std::string folder;
    mode_t mode;
    uid_t owner;  // 0: the process's own user
  };
  // Those of another user last: only root can make them.
  const Case cases[] = {
      {"the learner's folder of mode 0777", root, 0777, 0},
      {"the lecture's folder writable by its group", folder(k), 0775, 0},
      {"the lecture's folder of another user", folder(k), 0755, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() + "/Documents");
    fs::create_directories(folder(k));
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    if (c.owner != 0 && ::chown(c.folder.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "only root may give a folder to another user";
    }
    recorder.clear();
    server.clearRequests();
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] { return failed(k) || finished(k); }));
    ASSERT_TRUE(failed(k));
    const auto failures = recorder.named(kCellNetworkError);
    const platform::Value* error = platform::find(failures[0].info, kErrorKey);
    ASSERT_TRUE(error && error->object<platform::Error>());
    EXPECT_EQ(error->object<platform::Error>()->code(), EPERM);
    EXPECT_TRUE(server.requests().empty()) << "nothing is fetched for a folder refused";
    EXPECT_TRUE(filesIn(folder(k)).empty()) << "nothing is written there";
  }
}

// The playlist is stored under the name the player asks for: the last part of its URL's path,
// without the query, as every other file is. A token the course renews in that query names the
// same copy, whose next download finds every file in place; a copy an older release stored
// under the name with the query is still read by that name.
TEST_F(DownloadPipelineTest, ThePlaylistIsStoredWithoutItsURLsQuery) {
  const std::string k = key(9001);
  const std::string url = server.mediaUrl("lecture1/index.m3u8");
  auto cw = lecture("lecture1");
  cw->setVideoUrl(url + "?token=1");
  manager->addDownlodTask(cw, k);
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  ASSERT_TRUE(finished(k));
  expectPlaylistAndSegments(k, "lecture1");
  EXPECT_FALSE(exists(folder(k) + "/index.m3u8?token=1"));
  std::string stored;
  EXPECT_EQ(StoredLecture::missingFile(folder(k), url + "?token=2", &stored), std::nullopt);
  EXPECT_EQ(stored, "index.m3u8");

  cw->setVideoUrl(url + "?token=2");
  server.clearRequests();
  recorder.clear();
  manager->addDownlodTask(cw, k);
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  EXPECT_TRUE(finished(k));
  EXPECT_TRUE(server.requestsTo("/media/lecture1/0.ts").empty());

  std::filesystem::rename(folder(k) + "/index.m3u8", folder(k) + "/index.m3u8?token=2");
  EXPECT_EQ(StoredLecture::missingFile(folder(k), url + "?token=2", &stored), std::nullopt);
  EXPECT_EQ(stored, "index.m3u8?token=2");
  EXPECT_EQ(StoredLecture::missingFile(folder(k), url + "?token=3"), "index.m3u8");
  EXPECT_EQ(StoredLecture::missingFile(folder(k), server.mediaUrl("lecture1/index2.m3u8")),
            "index2.m3u8");
}

TEST_F(DownloadPipelineTest, AnInterruptedSegmentResumesWhereItStopped) {
  const std::string k = key(9001);
  server.cutAfter("/media/lecture1/2.ts", 1000);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return failed(k); }));
  EXPECT_FALSE(finished(k));
  EXPECT_TRUE(manager->isDownload());
  EXPECT_EQ(readFile(partialOf(k, "2.ts")), fixture("lecture1/2.ts").substr(0, 1000));
  EXPECT_FALSE(exists(folder(k) + "/2.ts"));

  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return finished(k); }));
  EXPECT_EQ(rangesAskedFor("/media/lecture1/2.ts"), (Strings{"", "bytes=1000-"}));
  // Files already in place are not fetched again.
  EXPECT_EQ(server.requestsTo("/media/lecture1/0.ts").size(), 1u);
  expectPlaylistAndSegments(k, "lecture1");
  EXPECT_FALSE(exists(partialOf(k, "2.ts")));
}

TEST_F(DownloadPipelineTest, AServerThatIgnoresRangeStartsTheFileAgain) {
  const std::string k = key(9001);
  server.cutAfter("/media/lecture1/1.ts", 700);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return failed(k); }));
  ASSERT_TRUE(exists(partialOf(k, "1.ts")));

  server.setIgnoreRange(true);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return finished(k); }));
  EXPECT_EQ(rangesAskedFor("/media/lecture1/1.ts"), (Strings{"", "bytes=700-"}));
  expectPlaylistAndSegments(k, "lecture1");
}

TEST_F(DownloadPipelineTest, AnyFailedFileFailsTheLectureAndTheNextOneStarts) {
  Strings failedKeys;
  for (int status : {404, 500}) {
    server.failPath("/media/lecture1/2.ts", status);
    const std::string first = key(9001 + status), second = key(9002 + status);
    failedKeys.push_back(first);
    manager->addDownlodTask(lecture("lecture1"), first);
    manager->addDownlodTask(lecture("lecture2"), second);
    ASSERT_TRUE(runUntil([&] { return finished(second); })) << status;
    EXPECT_EQ(recorder.keys(kCellNetworkError), failedKeys) << status;
    // What came before the failure stays in the folder.
    EXPECT_TRUE(exists(folder(first) + "/1.ts")) << status;
    EXPECT_FALSE(exists(folder(first) + "/2.ts")) << status;
    expectPlaylistAndSegments(second, "lecture2");
    EXPECT_EQ(manager->allDownloaded().count(first), 1u) << status;
  }
  EXPECT_EQ(recorder.count(kStartDown), 4u);
}

TEST_F(DownloadPipelineTest, AFullDiskFailsTheLectureByNameAndLeavesRoomForTheNext) {
  namespace fs = std::filesystem;
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill the disk with";
  // Each write that goes to the always-full device fails with ENOSPC, as on a full disk: the
  // partial file of the stored playlist (written whole there, then renamed into the lecture
  // folder) or of a segment.
  const std::pair<std::string, std::function<std::string(const std::string&)>> cases[] = {
      {"playlist", [&](const std::string& k) { return partialOf(k, "index.m3u8"); }},
      {"segment", [&](const std::string& k) { return partialOf(k, "2.ts"); }},
      // The notes page is written as the playlist is.
      {"notes page", [&](const std::string& k) { return partialOf(k, "leture.htm"); }},
  };
  int id = 300;
  for (const auto& [what, blocked] : cases) {
    SCOPED_TRACE(what);
    const std::string first = key(++id), second = key(++id);
    const std::string link = blocked(first);
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink("/dev/full", link);
    recorder.clear();
    manager->addDownlodTask(lecture("lecture1"), first);
    manager->addDownlodTask(lecture("lecture2"), second);
    ASSERT_TRUE(runUntil([&] { return finished(second); }));
    auto failures = recorder.named(kCellNetworkError);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text(kCwIdKey), first);
    const platform::Value* error = platform::find(failures[0].info, kErrorKey);
    ASSERT_TRUE(error && error->object<platform::Error>());
    EXPECT_EQ(error->object<platform::Error>()->domain(), platform::kPOSIXErrorDomain);
    EXPECT_EQ(error->object<platform::Error>()->code(), ENOSPC);
    std::error_code ignored;
    EXPECT_FALSE(fs::is_symlink(link, ignored)) << "what could not be written is removed";
    expectPlaylistAndSegments(second, "lecture2");
  }
}

TEST_F(DownloadPipelineTest, PlaylistsThatListNothingFailTheLecture) {
  const std::pair<int, std::string> answers[] = {
      {200, "#EXTM3U\n#EXT-X-ENDLIST\n"}, {200, ""}, {404, "gone"}, {500, "oops"}};
  int id = 100;
  for (const auto& [status, body] : answers) {
    server.setAnswer("/media/lecture1/index.m3u8", status, body);
    const std::string k = key(++id);
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] { return failed(k); })) << body;
    EXPECT_FALSE(finished(k)) << body;
    EXPECT_TRUE(manager->isDownload());
  }
}

TEST_F(DownloadPipelineTest, PlaylistsWithCrlfAndCommentsGiveCleanNames) {
  server.setAnswer("/media/lecture1/index.m3u8", 200,
                   "#EXTM3U\r\n#EXT-X-TARGETDURATION:1\r\n# produced by hand\r\n#EXTINF:0.5,\r\n"
                   "0.ts\r\n#EXTINF:0.5,\r\n1.ts\r\n#EXT-X-ENDLIST\r\n");
  const std::string k = key(9001);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return finished(k); }));
  EXPECT_EQ(readFile(folder(k) + "/0.ts"), fixture("lecture1/0.ts"));
  EXPECT_EQ(readFile(folder(k) + "/1.ts"), fixture("lecture1/1.ts"));
  EXPECT_FALSE(exists(folder(k) + "/2.ts"));
}

TEST_F(DownloadPipelineTest, PauseResumeAndRemove) {
  const std::string a = key(1), b = key(2), c = key(3);
  server.holdAfter("/media/lecture1/1.ts", 500);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->addDownlodTask(lecture("lecture2"), b);
  manager->addDownlodTask(lecture("lecture2"), c);
  EXPECT_EQ(manager->downingCount(), 3u);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& entry : recorder.named(kDownloadChangeProgress))
      if (entry.text(kURLKey) == server.mediaUrl("lecture1/1.ts")) return true;
    return false;
  }));
  manager->removeDownloadTask(c);  // queued, not current: simply dropped
  manager->pauseDownload(a);       // current: its file is cancelled, b starts
  EXPECT_EQ(recorder.count(kDownloadPause), 1u);
  EXPECT_EQ(manager->pauseDic().count(a), 1u);
  EXPECT_EQ(manager->currentCwId(), b);
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return finished(b); }));
  EXPECT_FALSE(finished(a));
  EXPECT_FALSE(exists(folder(c)));
  EXPECT_TRUE(manager->isDownload());

  manager->resumeDownload(a);
  EXPECT_EQ(manager->currentCwId(), a);
  ASSERT_TRUE(runUntil([&] { return finished(a); }));
  EXPECT_EQ(rangesAskedFor("/media/lecture1/1.ts"), (Strings{"", "bytes=500-"}));
  expectPlaylistAndSegments(a, "lecture1");
  EXPECT_TRUE(manager->pauseDic().empty());
  EXPECT_EQ(recorder.keys(kCellFinish), (Strings{b, a}));
}

TEST_F(DownloadPipelineTest, ResumingWhileAnotherLectureRunsQueuesBehindIt) {
  const std::string a = key(1), b = key(2);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->pauseDownload(a);  // before its list arrives
  EXPECT_TRUE(manager->isDownload());
  manager->addDownlodTask(lecture("lecture2"), b);
  manager->resumeDownload(a);
  EXPECT_EQ(manager->currentCwId(), b);
  ASSERT_TRUE(runUntil([&] { return finished(a); }));
  EXPECT_EQ(recorder.keys(kCellFinish), (Strings{b, a}));
  // Lecture 1's first list was dropped with its pause and never reached lecture 2's folder.
  expectPlaylistAndSegments(b, "lecture2");
  expectPlaylistAndSegments(a, "lecture1");
}

TEST_F(DownloadPipelineTest, ListsOfOtherLecturesAreIgnored) {
  const std::string k = key(9001);
  manager->addDownlodTask(lecture("lecture1"), k);
  platform::NotificationCenter::defaultCenter().post(
      kParseDownlistOK, {},
      {{kArryListKey, platform::Array{server.mediaUrl("lecture2/0.ts")}}, {kCwIdKey, key(5)}});
  platform::NotificationCenter::defaultCenter().post(
      kParseDownlistOK, {}, {{kArryListKey, platform::Array{server.mediaUrl("lecture2/1.ts")}}});
  ASSERT_TRUE(runUntil([&] { return finished(k); }));
  EXPECT_TRUE(server.requestsTo("/media/lecture2/0.ts").empty());
  EXPECT_TRUE(server.requestsTo("/media/lecture2/1.ts").empty());
  expectPlaylistAndSegments(k, "lecture1");
}

TEST_F(DownloadPipelineTest, PauseAllLeavesTheManagerIdleAndLaterDownloadsStart) {
  const std::string a = key(1), b = key(2);
  server.holdAfter("/media/lecture1/0.ts", 0);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->addDownlodTask(lecture("lecture1"), b);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/0.ts"); }));
  manager->pauseAllDownload();
  EXPECT_TRUE(manager->isDownload());
  EXPECT_FALSE(manager->currentCwId());
  EXPECT_EQ(manager->downingCount(), 0u);
  EXPECT_EQ(manager->pauseDic().size(), 2u);
  EXPECT_TRUE(SIDownloadManager::sharedSIDownloadManager()->allDownloads().empty());
  server.releaseHolds();

  manager->addDownlodTask(lecture("lecture2"), key(3));
  ASSERT_TRUE(runUntil([&] { return finished(key(3)); }));
  EXPECT_FALSE(finished(a));
  EXPECT_FALSE(finished(b));
}

TEST_F(DownloadPipelineTest, CancelAllStopsTheTransfersButLeavesTheQueueAsItIs) {
  const std::string a = key(1), b = key(2);
  server.holdAfter("/media/lecture1/0.ts", 0);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->addDownlodTask(lecture("lecture2"), b);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/0.ts"); }));
  ASSERT_EQ(manager->currentURL(), server.mediaUrl("lecture1/0.ts"));

  manager->cancleAllDownload();
  auto paused = recorder.named(kDownloadPause);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0].text(kURLKey), server.mediaUrl("lecture1/0.ts"));
  EXPECT_TRUE(SIDownloadManager::sharedSIDownloadManager()->allDownloads().empty());
  // Unlike a logout, the manager still counts the lecture as current and both as queued.
  EXPECT_FALSE(manager->isDownload());
  EXPECT_EQ(manager->currentCwId(), a);
  EXPECT_EQ(manager->currentURL(), server.mediaUrl("lecture1/0.ts"));
  EXPECT_EQ(manager->downingCount(), 2u);
  EXPECT_TRUE(manager->pauseDic().empty());
  EXPECT_EQ(recorder.count(kCellNetworkError), 0u);
  server.releaseHolds();

  // Idle, it only cancels what the downloader has.
  manager->pauseAllDownload();
  recorder.clear();
  manager->cancleAllDownload();
  EXPECT_EQ(recorder.count(kDownloadPause), 0u);
  EXPECT_EQ(manager->pauseDic().size(), 2u);
}

TEST_F(DownloadPipelineTest, RequeueingTheCurrentLectureRebuildsItsListOnlyWhenItIsAlone) {
  // Idle: there is no current lecture to queue again.
  manager->reachableViaWWANDown();
  EXPECT_EQ(recorder.count(kStartDown), 0u);

  const std::string a = key(1), b = key(2);
  server.holdAfter("/media/lecture1/1.ts", 300);
  manager->addDownlodTask(lecture("lecture1"), a);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/1.ts"); }));
  manager->reachableViaWWANDown();
  EXPECT_EQ(recorder.count(kStartDown), 2u);  // started again: a new file list is built
  EXPECT_EQ(manager->currentCwId(), a);
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return finished(a); }));
  EXPECT_EQ(recorder.keys(kCellFinish), Strings{a});
  expectPlaylistAndSegments(a, "lecture1");
  // The running transfer was not asked for twice: the second list found it under way.
  EXPECT_EQ(server.requestsTo("/media/lecture1/1.ts").size(), 1u);

  // Behind another queued lecture, queueing the current one again changes nothing.
  recorder.clear();
  server.holdAfter("/media/lecture2/0.ts", 0);
  manager->addDownlodTask(lecture("lecture2"), b);
  manager->addDownlodTask(lecture("lecture1"), a);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture2/0.ts"); }));
  manager->reachableViaWWANDown();
  EXPECT_EQ(recorder.count(kStartDown), 1u);
  EXPECT_EQ(manager->currentCwId(), b);
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return finished(a); }));
  EXPECT_EQ(recorder.keys(kCellFinish), (Strings{b, a}));
}

TEST_F(DownloadPipelineTest, QueueingAPausedLectureAgainTakesItOutOfThePausedSet) {
  const std::string a = key(1), b = key(2);
  server.holdAfter("/media/lecture1/0.ts", 0);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->addDownlodTask(lecture("lecture2"), b);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/0.ts"); }));
  manager->pauseAllDownload();  // logout
  server.releaseHolds();

  manager->addDownlodTask(lecture("lecture2"), b);
  EXPECT_EQ(manager->isDownloading().count(b), 1u);
  EXPECT_EQ(manager->pauseDic().count(b), 0u);
  EXPECT_EQ(manager->pauseDic().count(a), 1u);
  ASSERT_TRUE(runUntil([&] { return finished(b); }));
  EXPECT_EQ(manager->pauseDic().count(b), 0u);
}

TEST_F(DownloadPipelineTest, LosingTheNetworkEndsEveryQueuedLecture) {
  const std::string a = key(1), b = key(2);
  server.holdAfter("/media/lecture1/0.ts", 0);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->addDownlodTask(lecture("lecture2"), b);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/0.ts"); }));

  downloadtest::reachability().setFlags(0);
  platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
  auto network = recorder.named(kDownloadChangeNetwork);
  ASSERT_FALSE(network.empty());
  EXPECT_EQ(network.front().text(kTypeKey), kNetworkTypeOffline);
  auto errors = recorder.keys(kCellNetworkError);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (Strings{a, b}));
  EXPECT_TRUE(manager->isDownload());
  EXPECT_EQ(manager->downingCount(), 0u);
  EXPECT_TRUE(manager->isError());
  EXPECT_FALSE(manager->currentCwId());  // idle: the failed lecture is not shown as running
  EXPECT_TRUE(SIDownloadManager::sharedSIDownloadManager()->allDownloads().empty());
  server.releaseHolds();

  // While idle, an offline notice changes nothing.
  recorder.clear();
  platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
  EXPECT_EQ(recorder.count(kCellNetworkError), 0u);

  downloadtest::reachability().setFlags(platform::kReachabilityFlagsReachable);
  platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
  EXPECT_EQ(recorder.named(kDownloadChangeNetwork).back().text(kTypeKey), kNetworkTypeWiFi);
}

TEST_F(DownloadPipelineTest, TwoLecturesWithSameNamedFilesKeepTheirBytesApart) {
  const std::string a = key(1), b = key(2);
  server.cutAfter("/media/lecture1/0.ts", 1200);
  manager->addDownlodTask(lecture("lecture1"), a);
  manager->addDownlodTask(lecture("lecture2"), b);
  ASSERT_TRUE(runUntil([&] { return finished(b); }));
  EXPECT_TRUE(failed(a));
  // Lecture 2's "0.ts" was fetched whole from its own server path, not continued from
  // lecture 1's partial bytes.
  EXPECT_EQ(rangesAskedFor("/media/lecture2/0.ts"), Strings{""});
  expectPlaylistAndSegments(b, "lecture2");

  manager->addDownlodTask(lecture("lecture1"), a);
  ASSERT_TRUE(runUntil([&] { return finished(a); }));
  EXPECT_EQ(rangesAskedFor("/media/lecture1/0.ts"), (Strings{"", "bytes=1200-"}));
  expectPlaylistAndSegments(a, "lecture1");
}

TEST_F(DownloadPipelineTest, AFailedMoveReportsAFileErrorAndKeepsThePartialFile) {
  const std::string k = key(9001);
  server.holdAfter("/media/lecture1/1.ts", 300);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/1.ts"); }));
  std::filesystem::remove_all(folder(k));
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return failed(k); }));
  auto errors = recorder.named(kDownloadError);
  ASSERT_EQ(errors.size(), 1u);
  auto error = platform::find(errors[0].info, kErrorKey)->object<platform::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), platform::kPOSIXErrorDomain);
  EXPECT_EQ(readFile(partialOf(k, "1.ts")), fixture("lecture1/1.ts"));
  EXPECT_TRUE(manager->isDownload());
}

// The next file's transfer is started from the notice that the file before it is in place, on
// the main thread, where the shared queue then tells of it: whenever it does while a lecture
// runs, every file listed before the current one is in the lecture's folder.
TEST_F(DownloadPipelineTest, EachFileIsInPlaceBeforeTheNextOneStarts) {
  const std::string k = key(9001);
  Strings notYetInPlace;
  std::size_t checks = 0;
  auto watch = platform::NotificationCenter::defaultCenter().addObserver(
      kHttpEngineOperationCountChanged, [&](const platform::Notification&) {
        // The lecture's own list is fetched through other threads; its files are queued here.
        if (!platform::Thread::isMainThread() || manager->isDownload()) return;
        const Strings& names = manager->fileNames();
        for (std::uint32_t i = 0; i < manager->currentId() && i < names.size(); ++i) {
          if (!exists(folder(k) + "/" + names[i]))
            notYetInPlace.push_back(names[i] + " when " + names[manager->currentId()] + " started");
        }
        if (manager->currentId() > 1) ++checks;
      });
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return finished(k); }));
  EXPECT_EQ(notYetInPlace, Strings{});
  // Not a check of nothing: at least the segments after the first were looked at.
  EXPECT_GE(checks, 3u);
  expectPlaylistAndSegments(k, "lecture1");
}

// A pause that lands between two files of a lecture: after the last byte of one but before it is
// moved into place, or once it is in place and the next one has just started. Either way the
// finished file is kept in place, nothing after it is fetched or stored, and the lecture is
// paused, not finished nor failed.
TEST_F(DownloadPipelineTest, APauseBetweenTwoFilesKeepsTheFirstAndFetchesNoMore) {
  struct Case {
    const char* moment;
    bool afterTheMove;
    const char* cancelled;  // the file whose transfer the pause cancels
  };
  const Case cases[] = {
      {"its last byte is in, not yet moved", false, "1.ts"},
      {"it is in place and the next has started", true, "2.ts"},
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  auto urlOf = [](const platform::Notification& n) {
    const platform::Value* url = platform::find(n.userInfo, kURLKey);
    return url ? url->stringValue() : std::string();
  };
  int cwId = 9001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    recorder.clear();
    server.clearRequests();
    const std::string k = key(cwId++);
    const std::string first = server.mediaUrl("lecture1/1.ts");
    bool paused = false;
    auto pauseOnce = [&] {
      if (paused) return;
      paused = true;
      manager->pauseDownload(k);
    };
    // Told on the main thread as the queue lets the finished transfer go, before its handlers.
    auto beforeTheMove =
        center.addObserver(kHttpEngineOperationCountChanged, [&](const platform::Notification& n) {
          if (c.afterTheMove || !platform::Thread::isMainThread()) return;
          if (manager->currentURL() == first && n.object.integerValue() == 0) pauseOnce();
        });
    // Added after the manager's own observer, so the next file has started by then.
    auto afterTheMove =
        center.addObserver(kDownloadDidComplete, [&](const platform::Notification& n) {
          if (c.afterTheMove && urlOf(n) == first) pauseOnce();
        });
    auto firstInPlace = [&] {
      auto completed = recorder.named(kDownloadDidComplete);
      return !completed.empty() && completed.back().text(kURLKey) == first;
    };
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] {
      return paused && firstInPlace() && platform::URLConnection::transfersInFlight() == 0 &&
             HttpEngine::sharedOperationQueue()->operationCount() == 0;
    }));

    EXPECT_EQ(readFile(folder(k) + "/1.ts"), fixture("lecture1/1.ts"));
    auto completed = recorder.named(kDownloadDidComplete);
    ASSERT_EQ(completed.size(), 2u);  // 0.ts and 1.ts
    EXPECT_EQ(completed.back().text(kURLKey), first);
    auto pauses = recorder.named(kDownloadPause);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].text(kURLKey), server.mediaUrl(std::string("lecture1/") + c.cancelled));
    for (const char* later : {"2.ts", "3.ts"}) {
      EXPECT_FALSE(exists(folder(k) + "/" + later)) << later;
      EXPECT_FALSE(exists(partialOf(k, later))) << later;
    }
    EXPECT_TRUE(server.requestsTo("/media/lecture1/3.ts").empty());
    if (!c.afterTheMove) {
      EXPECT_TRUE(server.requestsTo("/media/lecture1/2.ts").empty());
    }
    EXPECT_FALSE(finished(k));
    EXPECT_FALSE(failed(k));
    EXPECT_EQ(manager->pauseDic().count(k), 1u);
    EXPECT_TRUE(manager->isDownload());
  }
}

TEST_F(DownloadPipelineTest, TheOfflineCopyPlaysFromItsFolderAlone) {
  // A playlist may name its segments in every way a URL can be written, and several segments
  // may end in the same name. Every one must be fetched, and the stored playlist must name the
  // stored files, so that the lecture plays with the server gone.
  const std::string media = home.path() + "/media";
  for (int i = 0; i < 4; ++i) {
    std::string part = std::string(1, static_cast<char>('a' + i));
    std::filesystem::create_directories(media + "/mix/" + part);
    writeFile(media + "/mix/" + part + "/seg.ts", fixture("lecture1/" + std::to_string(i) + ".ts"));
  }
  server.setMediaRoot(media);
  const std::string authority = server.host() + ":" + std::to_string(server.port());
  server.setAnswer("/media/mix/index.m3u8", 200,
                   "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                   "#EXTINF:0.5,\na/seg.ts\n"
                   "#EXTINF:0.5,\n${BASE}/media/mix/b/seg.ts\n"
                   "#EXTINF:0.5,\n//" +
                       authority +
                       "/media/mix/c/seg.ts?token=3\n"
                       "#EXTINF:0.5,\n/media/mix/d/seg.ts\n"
                       "#EXT-X-ENDLIST\n");
  auto cw = std::make_shared<CourseWare>();
  cw->setVideoUrl(server.mediaUrl("mix/index.m3u8"));
  const std::string k = key(9300);
  manager->addDownlodTask(cw, k);
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  ASSERT_TRUE(finished(k));

  for (const char* part : {"a", "b", "c", "d"})
    EXPECT_EQ(server.requestsTo("/media/mix/" + std::string(part) + "/seg.ts").size(), 1u) << part;
  // Four distinct files beside the playlist, each holding its own segment.
  Strings stored = filesIn(folder(k));
  ASSERT_EQ(stored.size(), 5u);
  std::set<std::string> contents;
  for (const auto& name : stored)
    if (name != "index.m3u8") contents.insert(readFile(folder(k) + "/" + name));
  EXPECT_EQ(contents.size(), 4u);
  std::string playlist = readFile(folder(k) + "/index.m3u8");
  EXPECT_EQ(playlist.find("/"), std::string::npos) << playlist;
  EXPECT_EQ(playlist.rfind("#EXTM3U\n#EXT-X-VERSION:3\n", 0), 0u) << playlist;
  expectPlaysAsOnline(folder(k) + "/index.m3u8", server.mediaUrl("mix/index.m3u8"));
}

TEST_F(DownloadPipelineTest, APageInPlaceOfThePlaylistFailsTheLectureAndIsNeverStored) {
  // A captive portal answers every address with its sign-in page.
  server.setAnswer("/media/portal/index.m3u8", 200,
                   "<html>\n<head><title>Sign in</title></head>\n<body>\n"
                   "<form action=\"login\">\n</form>\n</body>\n</html>\n");
  const std::string k = key(9400);
  manager->addDownlodTask(lecture("portal"), k);
  ASSERT_TRUE(runUntil([&] { return failed(k) || finished(k); }));
  EXPECT_TRUE(failed(k));
  EXPECT_TRUE(filesIn(folder(k)).empty());
  Strings paths;
  for (const auto& request : server.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, Strings{"/media/portal/index.m3u8"});
}

TEST_F(DownloadPipelineTest, ASegmentAnsweredWithAPageOrAnUnaskedNotModifiedFailsItsLecture) {
  const struct {
    int status;
    const char* type;
  } answers[] = {
      // A captive portal answers every address with its sign-in page.
      {200, "text/html; charset=utf-8"},
      {200, "application/json"},
      // A broken proxy's 304 to a request that sent no validators.
      {304, "text/plain"},
  };
  int id = 9600;
  for (const auto& [status, type] : answers) {
    SCOPED_TRACE(std::to_string(status) + " " + type);
    server.setAnswer("/media/lecture1/2.ts", status,
                     "<html><head><title>Sign in</title></head><body></body></html>\n", type);
    const std::string k = key(++id), behind = key(++id);
    manager->addDownlodTask(lecture("lecture1"), k);
    manager->addDownlodTask(lecture("lecture2"), behind);
    ASSERT_TRUE(runUntil([&] { return failed(k) || finished(k); }));
    EXPECT_TRUE(failed(k));
    EXPECT_FALSE(finished(k));
    EXPECT_EQ(readFile(folder(k) + "/1.ts"), fixture("lecture1/1.ts"));
    EXPECT_FALSE(exists(folder(k) + "/2.ts")) << "nothing is stored as the segment";
    EXPECT_FALSE(exists(partialOf(k, "2.ts")));
    EXPECT_FALSE(exists(folder(k) + "/3.ts"));
    // The lecture queued behind is not held up.
    ASSERT_TRUE(runUntil([&] { return finished(behind) || failed(behind); }));
    EXPECT_TRUE(finished(behind));
    expectPlaylistAndSegments(behind, "lecture2");
  }
}

TEST_F(DownloadPipelineTest, AStoredPlaylistIsAlwaysTheCheckedOne) {
  // A folder left with something unchecked under the playlist's name (a portal's page kept by
  // an earlier download) and every segment present.
  const std::string k = key(9500);
  std::filesystem::create_directories(folder(k));
  writeFile(folder(k) + "/index.m3u8", "<html><body>Sign in</body></html>\n");
  for (int i = 0; i < 4; ++i) {
    std::string name = std::to_string(i) + ".ts";
    writeFile(folder(k) + "/" + name, fixture("lecture1/" + name));
  }
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  EXPECT_TRUE(finished(k));
  EXPECT_EQ(readFile(folder(k) + "/index.m3u8"), fixture("lecture1/index.m3u8"));
  EXPECT_EQ(server.requestsTo("/media/lecture1/index.m3u8").size(), 1u);
  expectPlaysAsLecture1(k);
}

TEST(DownloadManagerProgressTest, LectureProgressTable) {
  struct Case {
    double fraction;
    std::uint32_t index, count;
    const char* expected;
  };
  const Case cases[] = {
      {0.5, 0, 11, "0.150"}, {0.5, 9, 11, "0.990"}, {1.0, 9, 11, "1.000"},
      {0.3, 0, 1, "0.990"},  {1.0, 0, 1, "0.990"},  {0.0, 0, 3, "0.500"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DownloadManager::lectureProgress(c.fraction, c.index, c.count), c.expected)
        << c.fraction << " " << c.index << "/" << c.count;
}

// A lecture of 12,000 files stored by an earlier try: each is reported done at once and read by
// the judge before the lecture counts. Taking those steps by nesting once overflowed the main
// thread's stack; taking them in one turn held the main loop about 150 ms. They go in slices of
// a few milliseconds of the main thread's CPU time, so no turn of the main loop holds it long.
TEST_F(DownloadPipelineTest, ALongLectureWhoseFilesArePresentFinishesInShortTurnsOfTheMainLoop) {
  constexpr int count = kLongLectureFiles;
  const std::string k = key(9100);
  storeLongLecture(k);
  manager->addDownlodTask(lecture("long"), k);
  const double longest = longestMainLoopTurn([&] { return finished(k) || failed(k); });
  EXPECT_TRUE(finished(k));
  EXPECT_EQ(server.requestsTo("/media/long/0.ts").size(), 0u);
  EXPECT_EQ(server.requestsTo("/media/long/" + std::to_string(count - 1) + ".ts").size(), 0u);
  EXPECT_TRUE(manager->isDownload());
  EXPECT_LT(longest, kLongestTurnSeconds);
}

// The same lecture started, paused once its first files are stepped through and resumed: each
// start lists the 12,000-entry playlist again and each pause drops the list, which no turn of the
// main loop may hold for long. Only the first files are stepped through each time: the longest
// turn is then the playlist's, not one of 12,000 file steps.
TEST_F(DownloadPipelineTest, ALongLectureStartsAndResumesInShortTurnsOfTheMainLoop) {
  constexpr std::uint32_t kFilesStepped = 100;
  const std::string k = key(9101);
  storeLongLecture(k);
  manager->addDownlodTask(lecture("long"), k);
  const double starting =
      longestMainLoopTurn([&] { return manager->currentId() >= kFilesStepped; });
  // Paused and resumed as a tap does, in turns of the main loop.
  bool resumed = false;
  platform::RunLoop::main()->perform([&] {
    manager->pauseDownload(k);
    platform::RunLoop::main()->perform([&] {
      manager->resumeDownload(k);
      resumed = true;
    });
  });
  const double resuming =
      longestMainLoopTurn([&] { return resumed && manager->currentId() >= kFilesStepped; });
  EXPECT_FALSE(failed(k));
  EXPECT_EQ(server.requestsTo("/media/long/index.m3u8").size(), 2u);
  EXPECT_EQ(server.requestsTo("/media/long/0.ts").size(), 0u);
  EXPECT_LT(starting, kShortTurnSeconds);
  EXPECT_LT(resuming, kShortTurnSeconds);
}

}  // namespace

namespace {

class DownloadPipelineLabelTest : public DownloadPipelineTest {
 protected:
  // Serves every segment of the fixture lecture "lecture1" with `body(i)` labelled `type`.
  void labelSegments(const std::string& type,
                     const std::function<std::string(const std::string& name)>& body) {
    for (int i = 0; i < 4; ++i) {
      const std::string name = std::to_string(i) + ".ts";
      server.setAnswer("/media/lecture1/" + name, 200, body(name), type);
    }
  }
};

TEST_F(DownloadPipelineLabelTest, SegmentsAreJudgedByTheirBytesNotByTheirLabel) {
  // What servers taking their types from the system's table, or forcing a download, say; and a
  // page's label on real segments, which the player plays all the same.
  const char* labels[] = {"text/vnd.trolltech.linguist", "text/plain", "application/force-download",
                          "text/html", "application/json"};
  int id = 9700;
  for (const char* label : labels) {
    SCOPED_TRACE(label);
    labelSegments(label, [&](const std::string& name) { return fixture("lecture1/" + name); });
    const std::string k = key(++id);
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
    EXPECT_TRUE(finished(k));
    expectPlaylistAndSegments(k, "lecture1");
    expectPlaysAsLecture1(k);
  }
}

TEST_F(DownloadPipelineLabelTest, APageIsNoSegmentWhateverItsLabel) {
  const struct {
    const char* label;
    const char* body;
  } answers[] = {
      {"application/octet-stream", "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n"},
      {"video/mp2t", "<html><body>Sign in</body></html>\n"},
      {"text/plain", "{\"code\": 500, \"message\": \"busy\"}"},
      {"application/force-download", "\xEF\xBB\xBF  <HTML><body>Sign in</body></HTML>"},
      {"text/vnd.trolltech.linguist", "G not a stream, only a letter G"},
  };
  int id = 9800;
  for (const auto& [label, body] : answers) {
    SCOPED_TRACE(std::string(label) + " " + body);
    server.setAnswer("/media/lecture1/2.ts", 200, body, label);
    const std::string k = key(++id);
    manager->addDownlodTask(lecture("lecture1"), k);
    ASSERT_TRUE(runUntil([&] { return failed(k) || finished(k); }));
    EXPECT_TRUE(failed(k));
    EXPECT_EQ(readFile(folder(k) + "/1.ts"), fixture("lecture1/1.ts"));
    EXPECT_FALSE(exists(folder(k) + "/2.ts")) << "nothing is stored as the segment";
    EXPECT_FALSE(exists(partialOf(k, "2.ts")));
  }
}

TEST_F(DownloadPipelineTest, EveryStoredPictureIsNamedByItsLocalCopyAsThePageWritesIt) {
  server.setAnswer("/media/lecture1/notes.html", 200,
                   "<html><body><p>图</p>\n"
                   "<img src=\"images/figure.png?v=1&amp;w=2\" alt=\"一\">\n"
                   "<img src='images/logo.jpg?t=&quot;a&quot;'>\n"
                   "</body></html>\n",
                   "text/html; charset=utf-8");
  const std::string k = key(9900);
  manager->addDownlodTask(lecture("lecture1"), k);
  ASSERT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
  ASSERT_TRUE(finished(k));
  const std::string page = readFile(folder(k) + "/leture.htm");
  EXPECT_NE(page.find("<img src=\"figure.png\" alt=\"一\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<img src='logo.jpg'>"), std::string::npos) << page;
  EXPECT_EQ(page.find("images/"), std::string::npos) << page;
  EXPECT_EQ(readFile(folder(k) + "/figure.png"), fixture("lecture1/images/figure.png"));
  EXPECT_EQ(readFile(folder(k) + "/logo.jpg"), fixture("lecture1/images/logo.jpg"));
}

}  // namespace

namespace {

class DownloadPipelineMediaTest : public DownloadPipelineTest {
 protected:
  void SetUp() override {
    DownloadPipelineTest::SetUp();
    media = home.path() + "/media";
    std::filesystem::create_directories(media);
    server.setMediaRoot(media);
  }
  // Downloads the lecture whose playlist is `playlist` under the media root; true when it
  // finished.
  bool download(const std::string& playlist, const std::string& k) {
    auto cw = std::make_shared<CourseWare>();
    cw->setVideoUrl(server.mediaUrl(playlist));
    manager->addDownlodTask(cw, k);
    EXPECT_TRUE(runUntil([&] { return finished(k) || failed(k); }));
    return finished(k);
  }
  // Copies the lecture folder `from` under the media root as `to`.
  void copyLecture(const std::string& from, const std::string& to) const {
    namespace fs = std::filesystem;
    fs::create_directories(media + "/" + to);
    for (const auto& entry : fs::directory_iterator(media + "/" + from))
      fs::copy_file(entry.path(), media + "/" + to + "/" + entry.path().filename().string());
  }
  // MPEG audio cut in parts of 960 bytes, `before` parts before the first part whose probe
  // ties on its own (a picture stream's demuxer scores as much as MPEG audio's over it, so the
  // library's probe names neither), it, and `after` parts after it; empty when no part ties.
  std::vector<std::string> mp3PartsAroundATie(std::size_t before, std::size_t after) const {
    constexpr std::size_t kPart = 960;
    if (!downloadtest::makeMedia(downloadtest::lowRateMp3(), media + "/low.mp3", 20)) return {};
    const std::string low = readFile(media + "/low.mp3");
    for (std::size_t at = before * kPart; at + (after + 1) * kPart <= low.size(); at += kPart) {
      const auto probed = platform::MediaProbe::probe(low.substr(at, kPart), true);
      if (!probed.format.empty() || probed.score == 0) continue;
      std::vector<std::string> parts;
      for (std::size_t part = at - before * kPart; part <= at + after * kPart; part += kPart)
        parts.push_back(low.substr(part, kPart));
      return parts;
    }
    return {};
  }
  // Serves `parts` as the segments "s<i>.<extension>" of `lecture`, after `tags`; with a `key`,
  // each ciphered with it under a key tag without an IV (a part's media sequence number is its
  // IV).
  void serveParts(const std::string& lecture, const std::vector<std::string>& parts,
                  const std::string& tags = "", const std::string& extension = "mp3",
                  const std::string& key = "") const {
    std::filesystem::create_directories(media + "/" + lecture);
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + tags;
    if (!key.empty()) {
      playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
      writeFile(media + "/" + lecture + "/key.bin", key);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string name = "s" + std::to_string(i) + "." + extension;
      playlist += "#EXTINF:1,\n" + name + "\n";
      writeFile(media + "/" + lecture + "/" + name, parts[i]);
      if (!key.empty()) {
        std::string iv(16, '\0');
        for (std::size_t n = i, at = 15; n > 0; n >>= 8, --at) iv[at] = static_cast<char>(n & 0xff);
        EXPECT_TRUE(downloadtest::cipherFile(media + "/" + lecture + "/" + name, key, iv));
      }
    }
    writeFile(media + "/" + lecture + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
  }
  std::string errorReason(const std::string& k) const {
    for (const auto& entry : recorder.named(kCellNetworkError)) {
      if (entry.text(kCwIdKey) != k) continue;
      const platform::Value* value = platform::find(entry.info, kErrorKey);
      auto error = value ? value->object<platform::Error>() : nullptr;
      if (!error) return "";
      const platform::Value* reason =
          platform::find(error->userInfo(), platform::kLocalizedFailureReasonKey);
      return reason ? reason->stringValue() : "";
    }
    return "";
  }

  std::string media;
};

TEST_F(DownloadPipelineMediaTest, SegmentsOfEveryKindThePlayerReadsAreStoredWholeUnderAnyLabel) {
  const char* labels[] = {"audio/mpeg", "application/octet-stream", "text/plain"};
  int id = 9500;
  for (const auto& kind : downloadtest::segmentKinds()) {
    const std::string name = std::string("seg.") + kind.extension;
    ASSERT_TRUE(downloadtest::makeMedia(kind, media + "/" + name)) << kind.name;
    const std::string bytes = readFile(media + "/" + name);
    for (const char* label : labels) {
      SCOPED_TRACE(std::string(kind.name) + " as " + label);
      const std::string lecture = "kind" + std::to_string(++id);
      server.setAnswer(
          "/media/" + lecture + "/index.m3u8", 200,
          "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + name + "\n#EXT-X-ENDLIST\n",
          "application/vnd.apple.mpegurl");
      server.setAnswer("/media/" + lecture + "/" + name, 200, bytes, label);
      const std::string k = key(id);
      ASSERT_TRUE(download(lecture + "/index.m3u8", k));
      EXPECT_TRUE(readFile(folder(k) + "/" + name) == bytes);
      const testsupport::PlayedByPlayer played = playedOffline(folder(k) + "/index.m3u8");
      EXPECT_TRUE(played.plays()) << played;
    }
  }
}

TEST_F(DownloadPipelineMediaTest, TheFilesTagsNameAreStoredSoTheOfflineCopyPlaysAsTheOnlineOne) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/fmp4");
  fs::create_directories(media + "/iv");
  fs::create_directories(media + "/sequence");
  ASSERT_TRUE(downloadtest::makeFragmentedMp4(media + "/fmp4"));
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/iv", true));
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/sequence", false));
  const struct {
    const char* lecture;
    const char* playlist;
  } lectures[] = {
      {"fmp4", "fmp4.m3u8"},
      {"iv", "enc.m3u8"},
      {"sequence", "enc.m3u8"},
  };
  int id = 9600;
  for (const auto& c : lectures) {
    SCOPED_TRACE(c.lecture);
    const std::string online = media + "/" + c.lecture;
    const std::string k = key(++id);
    ASSERT_TRUE(download(std::string(c.lecture) + "/" + c.playlist, k));
    // Every file of the lecture, the tags' files included, byte for byte.
    for (const auto& entry : fs::directory_iterator(online)) {
      const std::string name = entry.path().filename().string();
      if (name == c.playlist) continue;
      EXPECT_TRUE(readFile(folder(k) + "/" + name) == readFile(entry.path().string())) << name;
    }
    expectPlaysAsOnline(folder(k) + "/" + c.playlist,
                        server.mediaUrl(std::string(c.lecture) + "/" + c.playlist));
  }
}

TEST_F(DownloadPipelineMediaTest, ATagNamingAFileThatCannotBeStoredFailsTheLecture) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/base");
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/base", true));
  const std::string playlist = readFile(media + "/base/enc.m3u8");
  const struct {
    const char* what;
    const char* keyURI;          // written in the tag instead of "key.bin"
    const char* keyBytes;        // served as the key, or null for none at all
    const char* reasonContains;  // in the lecture error's failure reason, or null
  } cases[] = {
      {"a key no URL can fetch", "skd://key-server/1", nullptr, "skd://key-server/1"},
      {"a key the server does not have", "missing.bin", nullptr, nullptr},
      {"a key of five bytes", "short.bin", "01234", "16 bytes"},
  };
  int id = 9650;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "tagged" + std::to_string(++id);
    copyLecture("base", lecture);
    std::string text = playlist;
    text.replace(text.find("key.bin"), 7, c.keyURI);
    writeFile(media + "/" + lecture + "/enc.m3u8", text);
    if (c.keyBytes) writeFile(media + "/" + lecture + "/" + c.keyURI, c.keyBytes);
    const std::string k = key(id);
    EXPECT_FALSE(download(lecture + "/enc.m3u8", k));
    EXPECT_TRUE(failed(k));
    if (c.reasonContains) {
      EXPECT_NE(errorReason(k).find(c.reasonContains), std::string::npos) << errorReason(k);
    }
    EXPECT_FALSE(exists(folder(k) + "/enc0.ts"));
  }
}

}  // namespace

namespace {

// A key answered wrongly once (a JSON error, a portal's page, 8 MiB of bytes, 16 wrong bytes),
// then rightly: the first try fails without keeping the wrong key, the next asks for it again
// and finishes. A key of 16 bytes and a line end is the key the player reads.
TEST_F(DownloadPipelineMediaTest, AKeyTheLectureFailedOnIsAskedForAgainOnTheNextTry) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/base");
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/base", true));
  const std::string rightKey = readFile(media + "/base/key.bin");
  const struct {
    const char* what;
    std::string first;  // the key's first answer
  } cases[] = {
      {"an expired token", "{\"code\":401,\"msg\":\"token expired\"}"},
      {"a portal page", "<html><body>" + std::string(3000, 'x') + "</body></html>"},
      {"8 MiB of bytes", std::string(8 << 20, '\x5a')},
      {"a wrong 16 bytes", std::string(16, '\x01')},
  };
  int id = 9700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "rekey" + std::to_string(++id);
    copyLecture("base", lecture);
    writeFile(media + "/" + lecture + "/key.bin", c.first);
    const std::string k = key(id);
    EXPECT_FALSE(download(lecture + "/enc.m3u8", k));
    EXPECT_FALSE(exists(folder(k) + "/key.bin")) << "a wrong key is not kept";
    EXPECT_FALSE(exists(folder(k) + "/enc0.ts"));
    writeFile(media + "/" + lecture + "/key.bin", rightKey + "\n");
    recorder.clear();
    EXPECT_TRUE(download(lecture + "/enc.m3u8", k));
    EXPECT_EQ(server.requestsTo("/media/" + lecture + "/key.bin").size(), 2u);
    const testsupport::PlayedByPlayer played = playedOffline(folder(k) + "/enc.m3u8");
    EXPECT_TRUE(played.plays()) << played;
  }
}

// The key and map tags name, in the stored playlist, only the files stored beside it, read as
// the player reads the tag: a URI given twice is the last one, blanks part attributes as commas
// do, a key of no method the player fetches a key for names no file.
TEST_F(DownloadPipelineMediaTest, TheStoredPlaylistNamesOnlyWhatIsStoredAsThePlayerReadsIt) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/base");
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/base", true));
  const std::string playlist = readFile(media + "/base/enc.m3u8");
  const std::string tag = playlist.substr(playlist.find("#EXT-X-KEY:"));
  const std::string keyTag = tag.substr(0, tag.find('\n'));
  const std::string otherHost = "http://127.0.0.2:9/";
  const struct {
    const char* what;
    std::string tagWritten;
  } cases[] = {
      {"a URI given twice",
       std::string(keyTag).replace(keyTag.find("URI=\"key.bin\""), 13,
                                   "URI=\"" + otherHost + "k.bin\",URI=\"key.bin\"")},
      {"blanks for commas",
       [&] {
         std::string t = keyTag;
         std::replace(t.begin() + 11, t.end(), ',', ' ');
         return t;
       }()},
  };
  int id = 9750;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "tags" + std::to_string(++id);
    copyLecture("base", lecture);
    std::string text = playlist;
    text.replace(text.find(keyTag), keyTag.size(), c.tagWritten);
    writeFile(media + "/" + lecture + "/enc.m3u8", text);
    const std::string k = key(id);
    ASSERT_TRUE(download(lecture + "/enc.m3u8", k));
    const std::string stored = readFile(folder(k) + "/enc.m3u8");
    EXPECT_EQ(stored.find("http"), std::string::npos) << stored;
    EXPECT_TRUE(readFile(folder(k) + "/key.bin") == readFile(media + "/base/key.bin"));
    const testsupport::PlayedByPlayer played = playedOffline(folder(k) + "/enc.m3u8");
    EXPECT_TRUE(played.plays()) << played;
  }
}

}  // namespace

namespace {

// A lecture's segments are judged as the player reads them: the first as the player opens a
// stream, the later ones by the demuxer the first settled. What the player plays is stored and
// plays from the copy; what it cannot play fails the lecture as a bad answer.
TEST_F(DownloadPipelineMediaTest, SegmentsAreStoredAsThePlayerReadsThem) {
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds().back(), media + "/a.ts"));
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds()[1], media + "/a.mp3"));
  ASSERT_TRUE(downloadtest::makePicture(media + "/p.png"));
  ASSERT_TRUE(downloadtest::makePicture(media + "/p.jpg"));
  const std::string ts = readFile(media + "/a.ts");
  const std::string mp3 = readFile(media + "/a.mp3");
  std::string checked;  // the stream in packets of 204 bytes
  for (std::size_t at = 0; at + 188 <= ts.size(); at += 188)
    checked += ts.substr(at, 188) + std::string(16, '\xff');
  const std::string png = readFile(media + "/p.png");
  const std::string jpg = readFile(media + "/p.jpg");
  // MPEG audio in three parts of 960 bytes from the first whose probe ties: a picture stream's
  // demuxer scores as much as MPEG audio's over them, so the library's probe names neither.
  const std::vector<std::string> tiedOn = mp3PartsAroundATie(0, 23);
  ASSERT_EQ(tiedOn.size(), 24u) << "no part of the made audio ties in the probe";
  const std::vector<std::string> tied(tiedOn.begin(), tiedOn.begin() + 3);
  const struct {
    const char* what;
    std::vector<std::string> segments;
    const char* extension;
    bool plays;
  } cases[] = {
      {"packets of 204 bytes", {checked, checked}, "ts", true},
      {"a stray byte after the last packet", {ts + "\x47", ts}, "ts", true},
      {"MPEG audio in parts of 960 bytes", {mp3.substr(0, 960), mp3.substr(960, 960)}, "mp3", true},
      // The player's probe reads on into the parts after the first, where the tie holds: it opens
      // nothing, and the downloader stores nothing.
      {"MPEG audio in parts of 960 bytes that tie in the probe", tied, "mp3", false},
      // With more parts after it, the tie is settled by the parts the probe reads on into.
      {"MPEG audio in parts of 960 bytes, the first tied in the probe", tiedOn, "mp3", true},
      {"every segment a picture", {png, png}, "ts", false},
      {"one segment a picture", {ts, jpg, ts}, "ts", false},
      {"one segment a subtitle", {ts, "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n"}, "ts", false},
  };
  int id = 9800;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "read" + std::to_string(++id);
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      const std::string name = "s" + std::to_string(i) + "." + c.extension;
      playlist += "#EXTINF:1,\n" + name + "\n";
      server.setAnswer("/media/" + lecture + "/" + name, 200, c.segments[i],
                       "application/octet-stream");
    }
    server.setAnswer("/media/" + lecture + "/index.m3u8", 200, playlist + "#EXT-X-ENDLIST\n",
                     "application/vnd.apple.mpegurl");
    // The player plays online what is to be stored, and opens nothing of the tied parts. (Of a
    // lecture with one bad segment it plays the others: those rows are not asked of it.)
    if (c.plays || c.segments == tied) {
      const std::string online = server.mediaUrl(lecture + "/index.m3u8");
      const testsupport::PlayedByPlayer played = testsupport::playByPlayer(online);
      EXPECT_EQ(played.plays(), c.plays) << online << ": " << played;
    }
    const std::string k = key(id);
    EXPECT_EQ(download(lecture + "/index.m3u8", k), c.plays);
    if (c.plays) {
      for (std::size_t i = 0; i < c.segments.size(); ++i) {
        const std::string name = "s" + std::to_string(i) + "." + c.extension;
        EXPECT_TRUE(readFile(folder(k) + "/" + name) == c.segments[i]) << name;
      }
      const testsupport::PlayedByPlayer played = playedOffline(folder(k) + "/index.m3u8");
      EXPECT_TRUE(played.plays()) << played;
      continue;
    }
    ASSERT_TRUE(failed(k));
    const auto errors = recorder.named(kCellNetworkError);
    auto error = platform::find(errors.back().info, kErrorKey)->object<platform::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::kURLErrorBadServerResponse);
    // The parts read before the refused one, with which it gave the player nothing, go too.
    for (std::size_t i = 0; i < c.segments.size() && c.segments == tied; ++i) {
      const std::string name = "s" + std::to_string(i) + "." + c.extension;
      EXPECT_FALSE(exists(folder(k) + "/" + name)) << name;
    }
  }
}

}  // namespace

namespace {

// An fMP4 lecture whose init segment is ciphered under the key in force where its tag stands,
// as the player reads it: the init is judged deciphered, and the fragments after it; the stored
// copy plays from its files as the lecture plays online.
// The player's first probe reads on past a part too short to settle it, into the parts after;
// so does the judge, for parts under a key and for parts an earlier try stored. A stored part
// the player reads nothing of is fetched afresh.
TEST_F(DownloadPipelineMediaTest, APartThatLeavesTheProbeUndecidedIsJudgedWithThePartsAfterIt) {
  {
    SCOPED_TRACE("under a key");
    std::vector<std::string> parts = mp3PartsAroundATie(0, 23);
    ASSERT_EQ(parts.size(), 24u) << "no part of the made audio ties in the probe";
    const std::string keyBytes = "0123456789abcdef";
    const std::string iv(16, '\0');
    serveParts("keyedtie", parts,
               "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x" + std::string(32, '0') + "\n");
    writeFile(media + "/keyedtie/key.bin", keyBytes);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string path = media + "/keyedtie/s" + std::to_string(i) + ".mp3";
      ASSERT_TRUE(downloadtest::cipherFile(path, keyBytes, iv));
      parts[i] = readFile(path);
    }
    const std::string k = key(9910);
    EXPECT_TRUE(download("keyedtie/index.m3u8", k)) << errorReason(k);
    for (std::size_t i = 0; i < parts.size(); ++i)
      EXPECT_TRUE(readFile(folder(k) + "/s" + std::to_string(i) + ".mp3") == parts[i]) << i;
    expectPlaysAsOnline(folder(k) + "/index.m3u8", server.mediaUrl("keyedtie/index.m3u8"));
    // The key asked for again is judged over the parts stored under it, read on past the first.
    std::filesystem::remove(folder(k) + "/key.bin");
    server.clearRequests();
    recorder.clear();
    EXPECT_TRUE(download("keyedtie/index.m3u8", k)) << errorReason(k);
    EXPECT_EQ(server.requestsTo("/media/keyedtie/key.bin").size(), 1u);
    EXPECT_TRUE(server.requestsTo("/media/keyedtie/s0.mp3").empty());
  }
  {
    SCOPED_TRACE("stored by an earlier try but the last part, which ties on its own");
    const std::vector<std::string> parts = mp3PartsAroundATie(8, 0);
    ASSERT_EQ(parts.size(), 9u) << "no part of the made audio ties in the probe";
    serveParts("laststored", parts);
    const std::string k = key(9911);
    std::filesystem::create_directories(folder(k));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
      writeFile(folder(k) + "/s" + std::to_string(i) + ".mp3", parts[i]);
    server.clearRequests();
    EXPECT_TRUE(download("laststored/index.m3u8", k)) << errorReason(k);
    EXPECT_TRUE(server.requestsTo("/media/laststored/s0.mp3").empty());
    EXPECT_TRUE(readFile(folder(k) + "/s8.mp3") == parts[8]);
    expectPlaysAsOnline(folder(k) + "/index.m3u8", server.mediaUrl("laststored/index.m3u8"));
  }
  {
    SCOPED_TRACE("a picture stored by an earlier release as the first segment");
    ASSERT_TRUE(downloadtest::makePicture(media + "/p.png"));
    const std::string png = readFile(media + "/p.png");
    ASSERT_GT(png.size(), platform::MediaProbe::kFirstProbeBytes);
    std::filesystem::create_directories(media + "/picturefirst");
    for (int i = 0; i < 4; ++i)
      writeFile(media + "/picturefirst/" + std::to_string(i) + ".ts",
                fixture("lecture1/" + std::to_string(i) + ".ts"));
    writeFile(media + "/picturefirst/index.m3u8", fixture("lecture1/index.m3u8"));
    const std::string k = key(9912);
    std::filesystem::create_directories(folder(k));
    writeFile(folder(k) + "/0.ts", png);
    writeFile(folder(k) + "/1.ts", fixture("lecture1/1.ts"));
    server.clearRequests();
    EXPECT_TRUE(download("picturefirst/index.m3u8", k)) << errorReason(k);
    EXPECT_EQ(server.requestsTo("/media/picturefirst/0.ts").size(), 1u);
    EXPECT_TRUE(server.requestsTo("/media/picturefirst/1.ts").empty());
    EXPECT_TRUE(readFile(folder(k) + "/0.ts") == fixture("lecture1/0.ts"));
    expectPlaysAsOnline(folder(k) + "/index.m3u8", server.mediaUrl("picturefirst/index.m3u8"));
  }
  {
    // Judged on a worker beyond its first few kilobytes: the main thread spends on it about
    // what it spends on a lecture with nothing stored.
    SCOPED_TRACE("1 MiB of noise stored by an earlier release as the first segment");
    const std::string k = key(9913);
    std::filesystem::create_directories(folder(k));
    writeFile(folder(k) + "/0.ts", downloadtest::noiseOf(std::size_t{1} << 20));
    server.clearRequests();
    const double before = downloadtest::threadCpuSeconds();
    EXPECT_TRUE(download("picturefirst/index.m3u8", k)) << errorReason(k);
    const double withNoise = downloadtest::threadCpuSeconds() - before;
    EXPECT_EQ(server.requestsTo("/media/picturefirst/0.ts").size(), 1u);
    EXPECT_TRUE(readFile(folder(k) + "/0.ts") == fixture("lecture1/0.ts"));
    const double start = downloadtest::threadCpuSeconds();
    EXPECT_TRUE(download("picturefirst/index.m3u8", key(9914)));
    const double fresh = downloadtest::threadCpuSeconds() - start;
    EXPECT_LT(withNoise, 2 * fresh + 0.005) << "with nothing stored: " << fresh;
  }
}

// A copy an earlier try or release stored, one of its files something the player cannot play:
// a picture, noise, a short page, a segment cut short, the first segment of a keyed lecture a
// picture. The lecture is not finished with it: that file alone is fetched again, and the copy
// plays from the device as the lecture plays online.
TEST_F(DownloadPipelineMediaTest, AStoredFileThePlayerCannotPlayIsFetchedAgain) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/plain");
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < 4; ++i) {
    const std::string name = "s" + std::to_string(i) + ".ts";
    ASSERT_TRUE(
        downloadtest::makeMedia(downloadtest::segmentKinds().back(), media + "/plain/" + name));
    playlist += "#EXTINF:1,\n" + name + "\n";
  }
  writeFile(media + "/plain/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
  ASSERT_GT(readFile(media + "/plain/s2.ts").size(), 3000u);
  fs::create_directories(media + "/keyed");
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/keyed", true));
  ASSERT_TRUE(downloadtest::makePicture(media + "/p.png"));
  const std::string png = readFile(media + "/p.png");
  // The plain lecture under a key of its own, and the picture ciphered with that key.
  const std::string keyBytes = "0123456789abcdef";
  const std::string iv(16, '\0');
  copyLecture("plain", "ciphered");
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(
        downloadtest::cipherFile(media + "/ciphered/s" + std::to_string(i) + ".ts", keyBytes, iv));
  writeFile(media + "/ciphered/key.bin", keyBytes);
  writeFile(media + "/ciphered/index.m3u8",
            "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x" + std::string(32, '0') +
                "\n" + playlist.substr(std::string("#EXTM3U\n").size()) + "#EXT-X-ENDLIST\n");
  writeFile(media + "/cpng", png);
  ASSERT_TRUE(downloadtest::cipherFile(media + "/cpng", keyBytes, iv));
  const struct {
    const char* what;
    const char* lecture;
    const char* playlist;
    const char* bad;  // the stored file that is not what the player plays
    std::string stored;
  } cases[] = {
      {"a middle segment a picture", "plain", "index.m3u8", "s1.ts", png},
      {"the last segment a picture", "plain", "index.m3u8", "s3.ts", png},
      {"a middle segment 1 MiB of noise", "plain", "index.m3u8", "s1.ts",
       downloadtest::noiseOf(std::size_t{1} << 20)},
      {"a middle segment a page of 45 bytes", "plain", "index.m3u8", "s2.ts",
       "<html><body>Sign in to the network</body></html>"},
      {"a middle segment cut at 3,000 bytes", "plain", "index.m3u8", "s2.ts",
       readFile(media + "/plain/s2.ts").substr(0, 3000)},
      {"the first segment of a keyed lecture a picture", "keyed", "enc.m3u8", "enc0.ts", png},
      // Deciphered to a picture by the right key, whose next segment speaks for it.
      {"the first segment of a keyed lecture a picture under its key", "ciphered", "index.m3u8",
       "s0.ts", readFile(media + "/cpng")},
  };
  int id = 9970;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string k = key(++id);
    fs::create_directories(folder(k));
    for (const auto& entry : fs::directory_iterator(media + "/" + c.lecture))
      fs::copy_file(entry.path(), folder(k) + "/" + entry.path().filename().string());
    writeFile(folder(k) + "/" + c.bad, c.stored);
    server.clearRequests();
    ASSERT_TRUE(download(std::string(c.lecture) + "/" + c.playlist, k)) << errorReason(k);
    for (const auto& entry : fs::directory_iterator(media + "/" + c.lecture)) {
      const std::string name = entry.path().filename().string();
      if (name == c.playlist) continue;
      EXPECT_EQ(server.requestsTo("/media/" + std::string(c.lecture) + "/" + name).size(),
                name == c.bad ? 1u : 0u)
          << name;
      EXPECT_TRUE(readFile(folder(k) + "/" + name) == readFile(entry.path().string())) << name;
    }
    expectPlaysAsOnline(folder(k) + "/" + c.playlist,
                        server.mediaUrl(std::string(c.lecture) + "/" + c.playlist));
  }
}

TEST_F(DownloadPipelineMediaTest, AnInitSegmentUnderTheKeyIsStoredWithItsLecture) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/keyedfmp4");
  const std::string online = media + "/keyedfmp4";
  ASSERT_TRUE(downloadtest::makeFragmentedMp4(online));
  const std::string keyBytes = "0123456789abcdef";
  const std::string iv(16, '\0');
  writeFile(online + "/key.bin", keyBytes);
  std::vector<std::string> ciphered;
  for (const auto& entry : fs::directory_iterator(online)) {
    const std::string name = entry.path().filename().string();
    if (name == "fmp4.m3u8" || name == "key.bin") continue;
    ASSERT_TRUE(downloadtest::cipherFile(entry.path().string(), keyBytes, iv)) << name;
    ciphered.push_back(name);
  }
  ASSERT_GE(ciphered.size(), 3u);
  const std::size_t fragmentBytes = readFile(online + "/seg0.m4s").size();
  std::string playlist = readFile(online + "/fmp4.m3u8");
  playlist.insert(playlist.find("#EXT-X-MAP"),
                  "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x" + std::string(32, '0') + "\n");
  writeFile(online + "/fmp4.m3u8", playlist);
  const std::string k = key(9900);
  ASSERT_TRUE(download("keyedfmp4/fmp4.m3u8", k)) << errorReason(k);
  ciphered.push_back("key.bin");
  for (const auto& name : ciphered)
    EXPECT_TRUE(readFile(folder(k) + "/" + name) == readFile(online + "/" + name)) << name;
  expectPlaysAsOnline(folder(k) + "/fmp4.m3u8", server.mediaUrl("keyedfmp4/fmp4.m3u8"));

  // The same lecture with its fragments swapped for noise of their size fails as a bad answer.
  const std::string noisy = "keyednoise";
  copyLecture("keyedfmp4", noisy);
  writeFile(media + "/" + noisy + "/seg0.m4s", std::string(fragmentBytes - 16, '\x11'));
  ASSERT_TRUE(downloadtest::cipherFile(media + "/" + noisy + "/seg0.m4s", keyBytes, iv));
  EXPECT_FALSE(download(noisy + "/fmp4.m3u8", key(9901)));
}

}  // namespace

namespace {

// A key tag of no cipher names no file to the player, whatever URI it carries: the lecture is
// not failed for a key nobody reads, and its stored playlist names nothing off the device.
TEST_F(DownloadPipelineMediaTest, AKeyTagOfNoMethodNamesNoFile) {
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds().back(), media + "/a.ts"));
  server.setAnswer("/media/nokey/index.m3u8", 200,
                   "#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                   "#EXT-X-KEY:METHOD=NONE,URI=\"http://127.0.0.2:9/k.bin\"\n"
                   "#EXTINF:1,\n../a.ts\n#EXT-X-ENDLIST\n",
                   "application/vnd.apple.mpegurl");
  const std::string k = key(9950);
  ASSERT_TRUE(download("nokey/index.m3u8", k)) << errorReason(k);
  const std::string stored = readFile(folder(k) + "/index.m3u8");
  EXPECT_EQ(stored.find("http"), std::string::npos) << stored;
  const testsupport::PlayedByPlayer played = playedOffline(folder(k) + "/index.m3u8");
  EXPECT_TRUE(played.plays()) << played;
}

}  // namespace

namespace {

// A copy whose segments are in place but whose key is not (an older release's copy): the key is
// held to the segment already stored under it, so a wrong answer is not kept, and the right one
// finishes the lecture without fetching the segments again.
TEST_F(DownloadPipelineMediaTest, AKeyIsHeldToTheSegmentAlreadyStoredUnderIt) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/base");
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/base", true));
  copyLecture("base", "oldcopy");
  const std::string k = key(9960);
  fs::create_directories(folder(k));
  for (const auto& entry : fs::directory_iterator(media + "/base")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".ts") != std::string::npos) fs::copy_file(entry.path(), folder(k) + "/" + name);
  }
  writeFile(media + "/oldcopy/key.bin", std::string(16, '\x02'));
  EXPECT_FALSE(download("oldcopy/enc.m3u8", k));
  EXPECT_FALSE(exists(folder(k) + "/key.bin"));
  writeFile(media + "/oldcopy/key.bin", readFile(media + "/base/key.bin"));
  recorder.clear();
  server.clearRequests();
  EXPECT_TRUE(download("oldcopy/enc.m3u8", k));
  EXPECT_TRUE(server.requestsTo("/media/oldcopy/enc0.ts").empty());
  EXPECT_EQ(server.requestsTo("/media/oldcopy/key.bin").size(), 1u);
}

}  // namespace

namespace {

// The code of the error `k`'s lecture last failed with; 0 when none was given.
long errorCodeOf(const downloadtest::Recorder& recorder, const std::string& k) {
  long code = 0;
  for (const auto& entry : recorder.named(kCellNetworkError)) {
    if (entry.text(kCwIdKey) != k) continue;
    const platform::Value* value = platform::find(entry.info, kErrorKey);
    auto error = value ? value->object<platform::Error>() : nullptr;
    code = error ? error->code() : 0;
  }
  return code;
}

// The first segment answered once with an error body and then rightly: the body is no part of
// the stream the next segment settles, so it is not kept pending and stored as the lecture's
// opening; the lecture fails as a bad answer, and the next try stores the segment.
TEST_F(DownloadPipelineMediaTest, AnErrorBodyAnsweredForTheFirstSegmentIsRefusedAndFetchedAgain) {
  namespace fs = std::filesystem;
  fs::create_directories(media + "/plain");
  for (const char* file : {"index.m3u8", "0.ts", "1.ts", "2.ts", "3.ts"})
    writeFile(media + "/plain/" + file, fixture(std::string("lecture1/") + file));
  fs::create_directories(media + "/keyed");
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/keyed", true));
  const std::string page403 =
      "<html><head><title>403 Forbidden</title></head><body><h1>403</h1>access "
      "denied!!.</body></html>\n";
  const std::string portal = "<!DOCTYPE html><html><head><title>Wi-Fi</title></head><body>" +
                             std::string(5 * 1024, 'x') + "</body></html>\n";
  const struct {
    const char* what;
    std::string body;
    const char* label;
    bool keyed;
  } cases[] = {
      {"a 403 page of 96 bytes", page403, "video/mp2t", false},
      {"a 403 page of 96 bytes, keyed", page403, "application/octet-stream", true},
      {"47 bytes of JSON", "{\"code\":403,\"message\":\"sign expired\",\"d\":null}", "video/mp2t",
       false},
      {"47 bytes of JSON, keyed", "{\"code\":403,\"message\":\"sign expired\",\"d\":null}",
       "application/octet-stream", true},
      {"text", "Forbidden: this address has expired, ask for a new one\n",
       "application/octet-stream", false},
      {"XML",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
       "<Message>Request has expired</Message></Error>",
       "video/mp2t", false},
      {"a portal page of 5 KiB", portal, "application/octet-stream", false},
      {"a portal page of 5 KiB, keyed", portal, "video/mp2t", true},
  };
  ASSERT_EQ(page403.size(), 96u);
  int id = 10100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "errorfirst" + std::to_string(++id);
    copyLecture(c.keyed ? "keyed" : "plain", lecture);
    const std::string first = c.keyed ? "enc0.ts" : "0.ts";
    const std::string playlist = lecture + (c.keyed ? "/enc.m3u8" : "/index.m3u8");
    const std::string right = readFile(media + "/" + lecture + "/" + first);
    server.setAnswer("/media/" + lecture + "/" + first, 200, c.body, c.label);
    const std::string k = key(id);
    EXPECT_FALSE(download(playlist, k));
    EXPECT_EQ(errorCodeOf(recorder, k), platform::kURLErrorBadServerResponse);
    EXPECT_FALSE(exists(folder(k) + "/" + first)) << "the error body is kept";
    server.setAnswer("/media/" + lecture + "/" + first, 200, right, c.label);
    recorder.clear();
    ASSERT_TRUE(download(playlist, k)) << errorReason(k);
    EXPECT_TRUE(readFile(folder(k) + "/" + first) == right);
    expectPlaysAsOnline(folder(k) + "/" + fs::path(playlist).filename().string(),
                        server.mediaUrl(playlist));
  }
}

}  // namespace

namespace {

// Segments the player plays only with what the segments before them left its demuxer (the
// tables of the first part, the frames before a last part of one frame) are stored and play
// from the copy as they play online.
TEST_F(DownloadPipelineMediaTest, LaterFilesAreJudgedWithWhatTheFilesBeforeThemLeft) {
  const auto& transportKind = downloadtest::segmentKinds().back();
  ASSERT_TRUE(downloadtest::makeMedia(transportKind, media + "/a.ts", 3));
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds()[0], media + "/a.mp3", 2));
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds()[6], media + "/tag.mp3", 2));
  const std::string ts = readFile(media + "/a.ts");
  const std::string mp3 = readFile(media + "/a.mp3");
  const std::string tagged = readFile(media + "/tag.mp3");
  // A long lecture of keyed parts of five packets: its sound long enough for 1,000 parts (fewer
  // in a sanitizer build, whose playthrough and judgement are many times slower).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::size_t kKeyedParts = 100;
#else
  constexpr std::size_t kKeyedParts = 1000;
#endif
  ASSERT_TRUE(downloadtest::makeMedia(transportKind, media + "/long.ts",
                                      static_cast<int>(kKeyedParts * 5 * 188 / 9000) + 2));
  std::vector<std::string> keyedParts =
      downloadtest::transportParts(readFile(media + "/long.ts"), 5);
  ASSERT_GT(keyedParts.size(), kKeyedParts);
  keyedParts.resize(kKeyedParts);
  auto lastPackets = [&](std::size_t packets) {
    const std::size_t cut = ts.size() - packets * 188;
    return std::vector<std::string>{ts.substr(0, cut), ts.substr(cut)};
  };
  auto lastFrame = [&](const std::string& audio) {
    const std::size_t cut = downloadtest::lastFrameAt("mp3", audio);
    return std::vector<std::string>{audio.substr(0, cut), audio.substr(cut)};
  };
  const struct {
    const char* what;
    std::vector<std::string> parts;
    const char* extension;
    bool keyed;
  } cases[] = {
      {"parts of five packets, the tables in the first alone", downloadtest::transportParts(ts, 5),
       "ts", false},
      {"1,000 keyed parts of five packets", keyedParts, "ts", true},
      {"a last part of one packet", lastPackets(1), "ts", false},
      {"a last part of two packets", lastPackets(2), "ts", false},
      {"a last MPEG audio part of one frame", lastFrame(mp3), "mp3", false},
      {"a last MPEG audio part of one frame, after an ID3 tag", lastFrame(tagged), "mp3", false},
  };
  const std::string keyBytes = "0123456789abcdef";
  int id = 10200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "carried" + std::to_string(++id);
    std::filesystem::create_directories(media + "/" + lecture);
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    if (c.keyed) {
      playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
      writeFile(media + "/" + lecture + "/key.bin", keyBytes);
    }
    std::vector<std::string> served;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const std::string name = "s" + std::to_string(i) + "." + c.extension;
      const std::string path = media + "/" + lecture + "/" + name;
      writeFile(path, c.parts[i]);
      // Without an IV, a part's media sequence number is its IV.
      std::string iv(16, '\0');
      for (std::size_t n = i, at = 15; n > 0; n >>= 8, --at) iv[at] = static_cast<char>(n & 0xff);
      if (c.keyed) {
        ASSERT_TRUE(downloadtest::cipherFile(path, keyBytes, iv));
      }
      served.push_back(readFile(path));
      playlist += "#EXTINF:0.1,\n" + name + "\n";
    }
    writeFile(media + "/" + lecture + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const std::string k = key(id);
    ASSERT_TRUE(download(lecture + "/index.m3u8", k)) << errorReason(k);
    for (std::size_t i = 0; i < served.size(); ++i) {
      const std::string name = "s" + std::to_string(i) + "." + c.extension;
      ASSERT_TRUE(readFile(folder(k) + "/" + name) == served[i]) << name;
    }
    expectPlaysAsOnline(folder(k) + "/index.m3u8", server.mediaUrl(lecture + "/index.m3u8"));
  }
}

}  // namespace

namespace {

// An AC-3, E-AC-3 or ADTS stream cut at arbitrary bytes into parts of `bytes` (the last what is
// left, perhaps only the end of a frame), as a segmenter cutting by size leaves it.
std::vector<std::string> audioCutAtAnyByte(const std::string& stream, std::size_t bytes) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < stream.size(); at += bytes)
    parts.push_back(stream.substr(at, bytes));
  return parts;
}

// Frame streams cut at arbitrary bytes, each part beginning inside a frame the part before it
// began (the last perhaps only that frame's end), and a last part of one frame alone, are stored
// and play from the copy as they play online.
TEST_F(DownloadPipelineMediaTest, AudioFramesCutAtAnyByteAreStoredAndPlay) {
  const std::string keyBytes = "0123456789abcdef";
  int id = 10500;
  for (std::size_t kindIndex : {3u, 4u, 5u}) {
    const auto& kind = downloadtest::segmentKinds()[kindIndex];
    const std::string path = media + "/cut." + kind.extension;
    ASSERT_TRUE(downloadtest::makeMedia(kind, path, 2)) << kind.name;
    const std::string stream = readFile(path);
    const std::size_t lastFrame = downloadtest::lastFrameAt(kind.extension, stream);
    ASSERT_GT(lastFrame, 0u);
    const struct {
      const char* what;
      std::vector<std::string> parts;
    } shapes[] = {
        {"parts of 1,999 bytes", audioCutAtAnyByte(stream, 1999)},
        {"parts of 3,000 bytes", audioCutAtAnyByte(stream, 3000)},
        {"a last frame alone", {stream.substr(0, lastFrame), stream.substr(lastFrame)}},
    };
    for (const auto& shape : shapes) {
      for (bool keyed : {false, true}) {
        SCOPED_TRACE(std::string(kind.name) + ", " + shape.what + (keyed ? ", keyed" : "") +
                     ", the last part of " + std::to_string(shape.parts.back().size()) + " bytes");
        const std::string lecture = "cutaudio" + std::to_string(++id);
        serveParts(lecture, shape.parts, "", kind.extension, keyed ? keyBytes : "");
        const std::string k = key(id);
        ASSERT_TRUE(download(lecture + "/index.m3u8", k)) << errorReason(k);
        for (std::size_t i = 0; i < shape.parts.size(); ++i) {
          const std::string name = "/s" + std::to_string(i) + "." + kind.extension;
          EXPECT_TRUE(readFile(folder(k) + name) == readFile(media + "/" + lecture + name)) << name;
        }
        expectPlaysAsOnline(folder(k) + "/index.m3u8", server.mediaUrl(lecture + "/index.m3u8"));
        // Resumed with every part but the last in place: those are judged as stored, and the
        // last read on from the end of the one before it.
        const std::string last =
            "s" + std::to_string(shape.parts.size() - 1) + "." + kind.extension;
        std::filesystem::remove(folder(k) + "/" + last);
        server.clearRequests();
        recorder.clear();
        ASSERT_TRUE(download(lecture + "/index.m3u8", k)) << errorReason(k);
        EXPECT_EQ(server.requestsTo("/media/" + lecture + "/" + last).size(), 1u);
        EXPECT_TRUE(server.requestsTo("/media/" + lecture + "/s0." + kind.extension).empty());
      }
    }
  }
}

// An error body answered for the first, a middle or the last segment of an AC-3, E-AC-3 or ADTS
// lecture, keyed or not: the library's parser cuts packets of any bytes, so the file's own bytes
// must be frames of the stream; none of these is, and the lecture fails as a bad answer without
// the body stored.
TEST_F(DownloadPipelineMediaTest, AnErrorBodyInAnAudioLectureIsNeverStored) {
  const std::string page403 =
      "<html><head><title>403 Forbidden</title></head><body><h1>403</h1>access "
      "denied!!.</body></html>\n";
  const std::string json = "{\"code\":403,\"message\":\"sign expired\",\"d\":null}\n";
  const std::string bodies[] = {
      page403,
      json,
      "Forbidden: this address has expired, ask for a new one\n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code>"
      "<Message>Request has expired</Message></Error>",
      "<!DOCTYPE html><html><head><title>Wi-Fi</title></head><body>" + std::string(5 * 1024, 'x') +
          "</body></html>\n",
  };
  ASSERT_EQ(page403.size(), 96u);
  ASSERT_EQ(json.size(), 47u);
  const char* places[] = {"first", "middle", "last"};
  const std::string keyBytes = "0123456789abcdef";
  int id = 10600;
  for (std::size_t kindIndex : {3u, 4u, 5u}) {
    const auto& kind = downloadtest::segmentKinds()[kindIndex];
    const std::string path = media + "/bodies." + kind.extension;
    ASSERT_TRUE(downloadtest::makeMedia(kind, path, 2)) << kind.name;
    const auto parts = audioCutAtAnyByte(readFile(path), 3001);
    ASSERT_GE(parts.size(), 3u);
    for (bool keyed : {false, true}) {
      // Every body in every place over the formats, keyed and not.
      for (std::size_t b = 0; b < std::size(bodies); ++b) {
        const std::size_t place = (b + kindIndex) % 3;
        const std::size_t bad = place == 0 ? 0 : place == 1 ? parts.size() / 2 : parts.size() - 1;
        SCOPED_TRACE(std::string(kind.name) + (keyed ? ", keyed" : "") + ": body " +
                     std::to_string(b) + " as the " + places[place] + " segment");
        const std::string lecture = "audiobody" + std::to_string(++id);
        serveParts(lecture, parts, "", kind.extension, keyed ? keyBytes : "");
        const std::string name = "s" + std::to_string(bad) + "." + kind.extension;
        server.setAnswer("/media/" + lecture + "/" + name, 200, bodies[b],
                         b % 2 ? "application/octet-stream" : "audio/aac");
        const std::string k = key(id);
        EXPECT_FALSE(download(lecture + "/index.m3u8", k));
        EXPECT_EQ(errorCodeOf(recorder, k), platform::kURLErrorBadServerResponse);
        EXPECT_FALSE(exists(folder(k) + "/" + name) &&
                     readFile(folder(k) + "/" + name) == bodies[b])
            << "the error body is stored";
      }
    }
  }
}

// The player's playlist reader opens a segment only under a name whose extension fits what the
// segment is; the downloader judges each segment's name by the same rule, online and for the
// stored copy, and refuses a lecture the player would never open rather than storing it.
TEST_F(DownloadPipelineMediaTest, SegmentNamesAreJudgedAsThePlayersReaderTakesThem) {
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds().back(), media + "/a.ts"));
  ASSERT_TRUE(downloadtest::makeMedia(downloadtest::segmentKinds()[0], media + "/a.mp3"));
  const std::string ts = readFile(media + "/a.ts");
  const std::string mp3 = readFile(media + "/a.mp3");
  const struct {
    const char* what;
    const std::string& bytes;
    const char* first;
    const char* second;
    bool playsOnline;
    bool plays;  // online and from the stored copy
  } cases[] = {
      {"MPEG audio named .ts", mp3, "s0.ts", "s1.ts", false, false},
      {"a transport stream with no extension", ts, "s0", "s1", false, false},
      {"a transport stream as get.php?id=N", ts, "get.php?id=0", "get.php?id=1", false, false},
      {"a transport stream named .aac", ts, "s0.aac", "s1.aac", false, false},
      // Online the query's ".ts" is taken; the stored copy, named without the query, is not.
      {"a transport stream as get.php?x=.ts", ts, "get.php?x=.ts", "get.php?y=.ts", true, false},
      {"a transport stream named .ts with a token", ts, "s0.ts?token=1", "s1.ts?token=1", true,
       true},
      {"MPEG audio named .mp3", mp3, "s0.mp3", "s1.mp3", true, true},
  };
  int id = 10300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lecture = "named" + std::to_string(++id);
    for (const char* name : {c.first, c.second}) {
      const std::string path = std::string(name).substr(0, std::string(name).find('?'));
      server.setAnswer("/media/" + lecture + "/" + path, 200, c.bytes, "application/octet-stream");
    }
    server.setAnswer("/media/" + lecture + "/index.m3u8", 200,
                     std::string("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n") + c.first +
                         "\n#EXTINF:1,\n" + c.second + "\n#EXT-X-ENDLIST\n",
                     "application/vnd.apple.mpegurl");
    const std::string online = server.mediaUrl(lecture + "/index.m3u8");
    const testsupport::PlayedByPlayer playedOnline = testsupport::playByPlayer(online);
    EXPECT_EQ(playedOnline.plays(), c.playsOnline) << playedOnline;
    const std::string k = key(id);
    const bool stored = download(lecture + "/index.m3u8", k);
    EXPECT_EQ(stored, c.plays) << errorReason(k);
    if (stored) {
      const testsupport::PlayedByPlayer played = playedOffline(folder(k) + "/index.m3u8");
      EXPECT_TRUE(played.plays()) << played;
      continue;
    }
    EXPECT_EQ(errorCodeOf(recorder, k), platform::kURLErrorBadServerResponse);
    EXPECT_NE(errorReason(k).find(c.first), std::string::npos) << errorReason(k);
  }
}

// A key tag over clear segments whose sizes are no whole cipher blocks: what the server has,
// answered so twice, is a bad answer the player cannot decipher, not a lost connection.
TEST_F(DownloadPipelineMediaTest, ClearSegmentsUnderAKeyFailAsABadAnswer) {
  const std::string clear = fixture("lecture1/0.ts");
  ASSERT_NE(clear.size() % 16, 0u);
  server.setAnswer("/media/clearkeyed/index.m3u8", 200,
                   "#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
                   "#EXTINF:1,\ns0.ts\n#EXTINF:1,\ns1.ts\n#EXT-X-ENDLIST\n",
                   "application/vnd.apple.mpegurl");
  server.setAnswer("/media/clearkeyed/key.bin", 200, "0123456789abcdef",
                   "application/octet-stream");
  for (const char* name : {"s0.ts", "s1.ts"})
    server.setAnswer(std::string("/media/clearkeyed/") + name, 200, clear, "video/mp2t");
  const std::string k = key(10400);
  EXPECT_FALSE(download("clearkeyed/index.m3u8", k));
  EXPECT_EQ(errorCodeOf(recorder, k), platform::kURLErrorBadServerResponse);
  EXPECT_FALSE(exists(folder(k) + "/s0.ts"));
}

}  // namespace
