// End to end: the download pipeline fetches a lecture from the fake course server into the
// user's folder, LocalHttpServer serves that folder, and the learner's own player reads it to
// the end over loopback; a stock HLS client (ffprobe, ffmpeg) reads it too, with a seek that
// makes range requests.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>

#include "download/DownloadManager.h"
#include "download/DownloadNotifications.h"
#include "download/DownloadTestSupport.h"
#include "download/DownloadUtil.h"
#include "download/LectureURL.h"
#include "download/SIDownloadManager.h"
#include "fakeserver/FakeCourseServer.h"
#include "httpserver/HttpServerTestSupport.h"
#include "httpserver/core/HTTPConnection.h"
#include "httpserver/core/HTTPServer.h"
#include "localserver/LocalHttpServer.h"
#include "model/CourseWare.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "support/media/MovieFixtures.h"
#include "support/media/PlayedByPlayer.h"

namespace {

using httpservertest::run;
using testsupport::LectureKind;

// What ffprobe reads of the fixture lecture's four segments (the most of any one stream).
constexpr int kLecturePackets = 20;

// Remembers the target, "Range" and status of every request it answers.
class ObservedConnection : public HTTPConnection {
  CH_SHARED_OBJECT(ObservedConnection)

 public:
  struct Seen {
    std::string uri;
    std::string range;
    bool answered;
  };
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<Seen>& seen() {
    static auto* all = new std::vector<Seen>;
    return *all;
  }

 protected:
  ObservedConnection(std::shared_ptr<DispatchSocket> socket, std::shared_ptr<HTTPConfig> config)
      : HTTPConnection(std::move(socket), std::move(config)) {}
  std::shared_ptr<HTTPResponse> httpResponseForMethod(
      const std::string& method, const std::optional<std::string>& path) override {
    auto response = HTTPConnection::httpResponseForMethod(method, path);
    std::lock_guard<std::mutex> lock(mutex());
    seen().push_back(
        {path.value_or(""), request->headerField("Range").value_or(""), response != nullptr});
    return response;
  }
};

// The packets a stock client reads of the movie at `url`: not the learner's player, but what any
// standard HLS client gets from the media server.
int packetsRead(const std::string& url) {
  auto result =
      run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of "
          "csv=p=0 '" +
          url + "' 2>/dev/null");
  if (result.status != 0) return -1;
  int packets = 0;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) packets = std::max(packets, std::atoi(line.c_str()));
  return packets;
}

class LecturePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::canMakeLectures()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(fakeServer.start());
    setenv("CHENGHENG_MEDIA_PORT", "0", 1);
    GlobalModel::sharedModel()->setUserId(1234);
  }
  // The lecture plays through the player at `url` with every packet it has at `online`.
  static void expectPlaysAsOnline(const std::string& url,
                                  const testsupport::PlayedByPlayer& online) {
    const testsupport::PlayedByPlayer played = testsupport::playByPlayer(url);
    EXPECT_TRUE(played.plays()) << url << ": " << played;
    EXPECT_EQ(played.playthrough.videoPackets, online.playthrough.videoPackets) << url;
    EXPECT_EQ(played.playthrough.audioPackets, online.playthrough.audioPackets) << url;
  }
  static std::string mediaServerURL(LocalHttpServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.listeningPort()) + "/" + path;
  }

  void TearDown() override {
    unsetenv("CHENGHENG_MEDIA_PORT");
    GlobalModel::sharedModel()->setUserId(0);
    SIDownloadManager::sharedSIDownloadManager()->cancelAllDonloads();
  }

  testsupport::TempHome home;
  fakeserver::FakeCourseServer fakeServer;
  downloadtest::Recorder recorder;
};

TEST_F(LecturePlaybackTest, ADownloadedLecturePlaysThroughTheServerWithSeeks) {
  if (run("ffprobe -version").status != 0) GTEST_SKIP() << "ffprobe is not installed";
  // The pipeline downloads lecture 9001 into the user's folder, as the download list does.
  const std::string userFolder = platform::Paths::documents() + "/1234";
  const std::string key = DownloadUtil::getAbsoluteString("110000", "2014", "9001");
  DownloadManager manager;
  manager.setDownloadToPath(userFolder);
  auto lecture = std::make_shared<CourseWare>();
  lecture->setVideoUrl(fakeServer.mediaUrl("lecture1/index.m3u8"));
  lecture->setUrl(fakeServer.mediaUrl("lecture1/notes.html"));
  manager.addDownlodTask(lecture, key);
  ASSERT_TRUE(testsupport::runUntil([&] { return recorder.count(kCellFinish) > 0; }, 60))
      << downloadtest::describe(recorder, fakeServer);
  ASSERT_EQ(recorder.count(kCellNetworkError), 0u);

  // The player's road: make the server, set the root, start it.
  LocalHttpServer server;
  server.httpServer()->setConnectionClass(&HTTPConnection::initWithAsyncSocket<ObservedConnection>);
  if (!server.isRunning()) {
    server.setDocumeentRoot();
    server.start();
  }
  ASSERT_TRUE(server.isRunning());
  const std::string base =
      "http://127.0.0.1:" + std::to_string(server.httpServer()->listeningPort()) + "/" + key;
  const std::string playlist = base + "/index.m3u8";

  // The learner's player plays it, and so does a stock client: the server serves standard HLS,
  // byte ranges included, whoever asks.
  const testsupport::PlayedByPlayer played = testsupport::playByPlayer(playlist);
  EXPECT_TRUE(played.plays()) << played;
  EXPECT_EQ(packetsRead(playlist), kLecturePackets);
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + playlist + "' -f null - 2>&1").status, 0);
  // A seek into the lecture, and one inside a segment, which reads it from a byte offset.
  EXPECT_EQ(run("ffmpeg -nostdin -v error -ss 1.2 -i '" + playlist + "' -f null - 2>&1").status, 0);
  EXPECT_EQ(run("ffmpeg -nostdin -v error -ss 0.3 -i '" + base + "/0.ts' -f null - 2>&1").status,
            0);

  auto notes = run("curl -s '" + base + "/leture.htm'");
  EXPECT_EQ(notes.status, 0);
  EXPECT_TRUE(notes.output == testsupport::readFile(userFolder + "/" + key + "/leture.htm"));

  server.stop();
  std::lock_guard<std::mutex> lock(ObservedConnection::mutex());
  const auto& seen = ObservedConnection::seen();
  std::size_t ranged = 0;
  for (const auto& request : seen) {
    EXPECT_TRUE(request.answered) << request.uri;
    if (!request.range.empty()) ++ranged;
  }
  std::size_t segments = 0;
  for (const auto& request : seen) segments += request.uri.find(".ts") != std::string::npos;
  EXPECT_GT(segments, 4u);
  EXPECT_GT(ranged, 0u) << "no request carried a Range header";
}

// A lecture whose playlist, segment and picture names hold percent escapes, as the course
// server names them: downloaded, then played in full through the local server by the road the
// player takes, every packet and every picture of the notes.
TEST_F(LecturePlaybackTest, ALectureWithEscapedNamesPlaysOfflineInFull) {
  namespace fs = std::filesystem;
  // The course server's files bear the decoded names; its URLs, and so the playlist and page,
  // the escaped ones.
  const std::string media = home.path() + "/media";
  const std::string fixtures = fakeServer.fixturePath("lectures/lecture1");
  fs::create_directories(media + "/esc/images");
  fs::copy_file(fixtures + "/0.ts", media + "/esc/seg 0.ts");
  fs::copy_file(fixtures + "/1.ts", media + "/esc/第1.ts");
  fs::copy_file(fixtures + "/2.ts", media + "/esc/2.ts");
  fs::copy_file(fixtures + "/3.ts", media + "/esc/3.ts");
  fs::copy_file(fixtures + "/images/figure.png", media + "/esc/images/pic 1.png");
  fs::copy_file(fixtures + "/images/logo.jpg", media + "/esc/图.jpg");
  std::string playlist = testsupport::readFile(fixtures + "/index.m3u8");
  for (const auto& [plain, escaped] :
       {std::pair<std::string, std::string>{"0.ts", "seg%200.ts"}, {"1.ts", "%E7%AC%AC1.ts"}}) {
    playlist.replace(playlist.find("\n" + plain) + 1, plain.size(), escaped);
  }
  testsupport::writeFile(media + "/esc/课.m3u8", playlist);
  testsupport::writeFile(media + "/esc/notes.html",
                         "<html><body><img src=\"images/pic%201.png\"><p>x</p>"
                         "<img src=\"%E5%9B%BE.jpg\"></body></html>");
  fakeServer.setMediaRoot(media);

  const std::string userFolder = platform::Paths::documents() + "/1234";
  const std::string key = DownloadUtil::getAbsoluteString("110000", "2014", "9002");
  DownloadManager manager;
  manager.setDownloadToPath(userFolder);
  auto lecture = std::make_shared<CourseWare>();
  lecture->setVideoUrl(fakeServer.mediaUrl("esc/%E8%AF%BE.m3u8"));
  lecture->setUrl(fakeServer.mediaUrl("esc/notes.html"));
  manager.addDownlodTask(lecture, key);
  ASSERT_TRUE(testsupport::runUntil([&] { return recorder.count(kCellFinish) > 0; }, 60))
      << downloadtest::describe(recorder, fakeServer);
  ASSERT_EQ(recorder.count(kCellNetworkError), 0u);

  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  const std::string base =
      "http://127.0.0.1:" + std::to_string(server.httpServer()->listeningPort()) + "/" + key;
  // The player's address of the stored playlist.
  const std::string address =
      base + "/" + LectureURL::escapedForPath(LectureURL::fileName(*lecture->videoUrl()));
  expectPlaysAsOnline(address, testsupport::playByPlayer(*lecture->videoUrl()));

  // Every picture of the stored notes, asked for as the page names it.
  const std::string page = testsupport::readFile(userFolder + "/" + key + "/leture.htm");
  const std::pair<std::string, std::string> pictures[] = {
      {"pic%25201.png", fixtures + "/images/figure.png"},
      {"%25E5%259B%25BE.jpg", fixtures + "/images/logo.jpg"},
  };
  for (const auto& [reference, original] : pictures) {
    SCOPED_TRACE(reference);
    EXPECT_NE(page.find("src=\"" + reference + "\""), std::string::npos) << page;
    auto picture = run("curl -s -f '" + base + "/" + reference + "'");
    EXPECT_EQ(picture.status, 0);
    EXPECT_TRUE(picture.output == testsupport::readFile(original));
  }
  server.stop();
}

// Lectures whose playlists name files in tags (an init segment, a key), downloaded and then
// played by the learner's own player through the local server and from the stored files: every
// packet the online lecture has.
TEST_F(LecturePlaybackTest, TheFilesTagsNamePlayThroughTheServerAsOnline) {
  namespace fs = std::filesystem;
  const std::string media = home.path() + "/media";
  fs::create_directories(media + "/fmp4");
  fs::create_directories(media + "/enc");
  ASSERT_TRUE(downloadtest::makeFragmentedMp4(media + "/fmp4"));
  ASSERT_TRUE(downloadtest::makeCipheredLecture(media + "/enc", false));
  fakeServer.setMediaRoot(media);
  const struct {
    const char* playlist;
    const char* lecture;
  } lectures[] = {{"fmp4/fmp4.m3u8", "9101"}, {"enc/enc.m3u8", "9102"}};
  const std::string userFolder = platform::Paths::documents() + "/1234";
  DownloadManager manager;
  manager.setDownloadToPath(userFolder);
  for (const auto& c : lectures) {
    auto lecture = std::make_shared<CourseWare>();
    lecture->setVideoUrl(fakeServer.mediaUrl(c.playlist));
    manager.addDownlodTask(lecture, DownloadUtil::getAbsoluteString("110000", "2014", c.lecture));
  }
  ASSERT_TRUE(testsupport::runUntil([&] { return recorder.count(kCellFinish) == 2; }, 60))
      << downloadtest::describe(recorder, fakeServer);
  ASSERT_EQ(recorder.count(kCellNetworkError), 0u);

  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  for (const auto& c : lectures) {
    SCOPED_TRACE(c.playlist);
    const std::string key = DownloadUtil::getAbsoluteString("110000", "2014", c.lecture);
    const std::string name = LectureURL::fileName(c.playlist);
    const testsupport::PlayedByPlayer online =
        testsupport::playByPlayer(fakeServer.mediaUrl(c.playlist));
    ASSERT_TRUE(online.plays()) << online;
    // With the course server out of reach, as offline: the stored copy needs nothing of it.
    const std::size_t heard = fakeServer.requests().size();
    expectPlaysAsOnline(mediaServerURL(server, key + "/" + name), online);
    expectPlaysAsOnline(userFolder + "/" + key + "/" + name, online);
    EXPECT_EQ(fakeServer.requests().size(), heard) << "the stored copy reached the network";
  }
  server.stop();
}

// Keyed and fragmented lectures with pictures, and one spliced from two recordings whose clock
// jumps at the splice, downloaded, then played by the learner's own player (its frame decoder):
// through the local media server, as the player screen plays a stored lecture, and from the
// stored files alone, every picture at its place on the playlist's clock.
TEST_F(LecturePlaybackTest, KeyedAndFragmentedLecturesPlayThroughTheMediaServerAndFromTheFiles) {
  const std::string media = home.path() + "/media";
  const struct {
    const char* folder;
    LectureKind kind;
    const char* lecture;
    double seconds;  // a spliced lecture's five, or one
  } lectures[] = {{"keyed", LectureKind::KeyedTransportStream, "9201", 1},
                  {"fmp4", LectureKind::FragmentedMp4, "9202", 1},
                  {"keyedfmp4", LectureKind::KeyedFragmentedMp4, "9203", 1},
                  {"spliced", LectureKind::TransportStream, "9204", 5}};
  for (const auto& c : lectures) {
    const std::string folder = media + "/" + c.folder;
    ASSERT_TRUE(c.seconds > 1 ? testsupport::makeSplicedLecture(
                                    folder, c.kind, testsupport::Splice::ClockJumpsForward)
                              : testsupport::makeLecture(folder, c.kind));
  }
  fakeServer.setMediaRoot(media);
  const std::string userFolder = platform::Paths::documents() + "/1234";
  DownloadManager manager;
  manager.setDownloadToPath(userFolder);
  for (const auto& c : lectures) {
    auto lecture = std::make_shared<CourseWare>();
    lecture->setVideoUrl(fakeServer.mediaUrl(std::string(c.folder) + "/index.m3u8"));
    manager.addDownlodTask(lecture, DownloadUtil::getAbsoluteString("110000", "2014", c.lecture));
  }
  ASSERT_TRUE(testsupport::runUntil([&] { return recorder.count(kCellFinish) == 4; }, 60))
      << downloadtest::describe(recorder, fakeServer);

  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  for (const auto& c : lectures) {
    const std::string key = DownloadUtil::getAbsoluteString("110000", "2014", c.lecture);
    for (const std::string& url :
         {"http://127.0.0.1:" + std::to_string(server.listeningPort()) + "/" + key + "/index.m3u8",
          "file://" + userFolder + "/" + key + "/index.m3u8"}) {
      testsupport::PlayedByPlayer played = testsupport::playByPlayer(url);
      EXPECT_TRUE(testsupport::playedWhole(played, c.seconds)) << url << ": " << played;
    }
  }
  server.stop();
}

}  // namespace
