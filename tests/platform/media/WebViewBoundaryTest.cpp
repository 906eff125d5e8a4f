// The edge between the web view and what a page names: what a page may fetch, decided here
// whatever its renderer asks for; files read as answers are, off the main thread and only when
// they are regular files; the renderer's rights.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "WebViewTesting.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/media/RendererProcess.h"
#include "platform/media/WebView.h"
#include "platform/net/URLError.h"
#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageResourcePolicy.h"
#include "support/ChildTest.h"
#include "support/Files.h"
#include "support/MainLoopProbe.h"
#include "support/Pictures.h"
#include "support/Surfaces.h"
#include "support/TempHome.h"

namespace platform {
namespace {

using mediatest::drawn;
using mediatest::LoopbackServer;
using mediatest::Recorder;

// Whether process `pid` is gone (or only a zombie waiting for whoever reaps it).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// A line of /proc/PID/status, such as "Seccomp:\t2"; empty once the process is gone.
std::string statusLine(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return line;
  }
  return "";
}

// The names of process `pid`'s environment variables.
std::set<std::string> environmentNames(pid_t pid) {
  std::ifstream environment("/proc/" + std::to_string(pid) + "/environ");
  std::set<std::string> names;
  for (std::string entry; std::getline(environment, entry, '\0');) {
    names.insert(entry.substr(0, entry.find('=')));
  }
  return names;
}

// A server of /notes/page.htm naming `count` pictures, each held until `release`.
class HeldPictures {
 public:
  HeldPictures(int count, const std::string& pageStart)
      : server_([this, page = pageWith(count, pageStart)](httplib::Server& s) {
          s.Get("/notes/page.htm", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html");
          });
          s.Get(R"(/notes/p\d+\.png)", [this](const httplib::Request&, httplib::Response& res) {
            MutexLock lock(mutex_);
            ++arrived_;
            changed_.wait(lock.native(), [this]() REQUIRES(mutex_) { return open_; });
            res.set_content(testsupport::pngBytes(4, 4), "image/png");
          });
        }) {}
  ~HeldPictures() { release(); }
  std::string pageURL() const { return server_.url("/notes/page.htm"); }
  // How many pictures were asked for so far.
  int arrived() {
    MutexLock lock(mutex_);
    return arrived_;
  }
  void release() {
    {
      MutexLock lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  static std::string pageWith(int count, std::string page) {
    for (int i = 0; i < count; ++i) page += "<img src=\"p" + std::to_string(i) + ".png\">";
    return page;
  }
  Mutex mutex_;
  bool open_ GUARDED_BY(mutex_) = false;
  int arrived_ GUARDED_BY(mutex_) = 0;
  std::condition_variable changed_;
  LoopbackServer server_;
};

// A server of /notes/page.htm naming pictures t0.png ... of which each announces 1 MiB and
// sends one more each time the test says `trickle`, and p.png, a picture sent whole, named at
// `ownAt` among them and drawn at (0, 100); and of /notes/slow.htm, a page that trickles so.
class TricklingPictures {
 public:
  TricklingPictures(int count, int ownAt)
      : server_([this, page = pageWith(count, ownAt)](httplib::Server& s) {
          s.Get("/notes/page.htm", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html");
          });
          s.Get("/notes/p.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(testsupport::pngBytes(100, 50), "image/png");
          });
          s.Get(R"(/notes/t\d+\.png)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1 << 20, "image/png",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                       return sendOneByte(sink);
                                     });
          });
          s.Get("/notes/slow.htm", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1 << 20, "text/html",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                       return sendOneByte(sink);
                                     });
          });
        }) {}
  ~TricklingPictures() {
    {
      MutexLock lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  std::string pageURL() const { return server_.url("/notes/page.htm"); }
  std::string slowPageURL() const { return server_.url("/notes/slow.htm"); }
  // Every picture held sends one byte more.
  void trickle() {
    {
      MutexLock lock(mutex_);
      ++round_;
    }
    changed_.notify_all();
  }
  bool asked(const std::string& path) const {
    auto paths = server_.paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  std::size_t requests() const { return server_.paths().size(); }

 private:
  static std::string pageWith(int count, int ownAt) {
    std::string page = "<html style=\"background: #FFFFFF\"><body style=\"margin: 0\">";
    for (int i = 0; i <= count; ++i) {
      if (i == ownAt) {
        page += "<img src=\"p.png\" style=\"position: absolute; left: 0; top: 100px\">";
      }
      if (i < count) page += "<img src=\"t" + std::to_string(i) + ".png\" width=1 height=1>";
    }
    return page + "</body></html>";
  }
  bool sendOneByte(httplib::DataSink& sink) {
    MutexLock lock(mutex_);
    int seen = round_;
    changed_.wait(lock.native(), [&]() REQUIRES(mutex_) { return ended_ || round_ != seen; });
    return !ended_ && sink.write("x", 1);
  }
  Mutex mutex_;
  int round_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;
  std::condition_variable changed_;
  LoopbackServer server_;
};

class WebViewBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override { web->setDelegate(delegate); }
  void TearDown() override {
    EXPECT_TRUE(RunLoop::main()->runUntilWatching(
        [] { return dispatch::WorkerPool::shared().jobsInFlight() == 0; }, seconds(30)));
  }
  // Loads `url` and waits for its end, its resources included.
  void load(const std::string& url) {
    delegate->events.clear();
    delegate->error.reset();
    web->loadRequest(URLRequest(url));
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60))) << url;
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60)));
  }
  std::string path(const std::string& name) const { return home.path() + "/" + name; }

  testsupport::TempHome home;
  std::shared_ptr<WebView> web = mediatest::patientView(Rect{0, 0, 320, 212});
  std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
};

// A page that is a device, a FIFO or a link fails at once, and the main run loop keeps
// answering meanwhile; a page beside it naming the same as its pictures and sheets loads.
TEST_F(WebViewBoundaryTest, AFileThatIsNotARegularFileFailsAtOnceOffTheMainThread) {
  std::filesystem::create_directories(path("notes"));
  ASSERT_EQ(::mkfifo(path("notes/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", path("notes/zero"));
  testsupport::writeFile(path("notes/leture.htm"),
                         "<html><head><link rel=\"stylesheet\" href=\"pipe\">"
                         "<link rel=\"stylesheet\" href=\"zero\"></head><body>"
                         "<img src=\"pipe\"><img src=\"zero\">讲义</body></html>");
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {"file:///dev/zero", kURLErrorNoPermissionsToReadFile},
      {"file://" + path("notes/pipe"), kURLErrorNoPermissionsToReadFile},
      {"file://" + path("notes/zero"), kURLErrorNoPermissionsToReadFile},
      {"file:///dev/tty", kURLErrorNoPermissionsToReadFile},
  };
  testsupport::MainLoopProbe probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    load(c.url);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "fail"}));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code(), c.code);
  }
  load("file://" + path("notes/leture.htm"));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_LT(probe.longestWait(), testsupport::MainLoopProbe::kAnswerSeconds);
}

// A page longer than the request's largest body is not read past it.
TEST_F(WebViewBoundaryTest, AFileIsReadUpToTheLargestBodyAndNoFurther) {
  testsupport::writeFile(path("long.htm"), std::string(4096, 'a'));
  URLRequest request("file://" + path("long.htm"));
  request.setMaximumBodyLength(4095);
  web->loadRequest(request);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
  ASSERT_TRUE(delegate->error);
  EXPECT_EQ(delegate->error->code(), kURLErrorDataLengthExceedsMaximum);
  request.setMaximumBodyLength(4096);
  delegate->events.clear();
  web->loadRequest(request);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
  EXPECT_EQ(delegate->events.back(), "finish");
  EXPECT_EQ(web->loadedHTML().size(), 4096u);
}

// Tags naming what the hostile renderer's `orders` ask for, one a line (the renderer passes them
// over).
std::string namingTags(const std::string& orders) {
  std::istringstream lines(orders);
  std::string tags;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string order;
    words >> order;
    std::string argument;
    std::getline(words >> std::ws, argument);
    if (order == "image") tags += "<img src=\"" + argument + "\">\n";
    if (order == "sheet") tags += "<link rel=stylesheet href=\"" + argument + "\">\n";
    if (order == "images") {
      std::istringstream count(argument);
      int n = 0;
      std::string prefix;
      count >> n >> prefix;
      for (int i = 0; i < n; ++i) tags += "<img src=\"" + prefix + std::to_string(i) + "\">\n";
    }
  }
  return tags;
}

// A renderer taken over by its page asks for whatever the page tells it to, and the page's own
// documents name the same: the view fetches only what the page may have, up to its caps, and the
// page loads with it.
TEST_F(WebViewBoundaryTest, WhatAPageMayFetchIsDecidedHereWhateverItsRendererNames) {
  std::string pageText;
  LoopbackServer server([&pageText](httplib::Server& s) {
    s.Get("/notes/page.htm", [&pageText](const httplib::Request&, httplib::Response& res) {
      res.set_content(pageText, "text/html");
    });
    s.Get(R"(/notes/p\d+\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(testsupport::pngBytes(4, 4), "image/png");
    });
  });
  std::filesystem::create_directories(path("notes"));
  std::filesystem::create_directories(path("other"));
  testsupport::writeFile(path("notes/figure.png"), testsupport::pngBytes(4, 4));
  testsupport::writeFile(path("other/figure.png"), testsupport::pngBytes(4, 4));
  std::string site = server.url("/notes/");
  auto sheets = [&site](int count) {
    std::string orders;
    for (int i = 0; i < count; ++i) orders += "sheet " + site + "s" + std::to_string(i) + ".css\n";
    return orders;
  };
  struct Case {
    const char* name;
    bool fromFile;
    std::string page;
    std::size_t fetched;  // requests the server sees beside the page's own
  } cases[] = {
      {"a network page naming a file", false, "image file:///etc/passwd", 0},
      {"a network page naming 3,000 pictures", false, "images 3000 " + site + "p",
       PageResourcePolicy::kMaxImages},
      {"a network page naming 33 sheets", false, sheets(33), PageResourcePolicy::kMaxStylesheets},
      {"a network page naming a URL of 9 KB", false, "image " + site + std::string(9000, 'a'), 0},
      {"a downloaded page naming a file of another folder", true,
       "image file://" + path("other/figure.png"), 0},
      {"a downloaded page climbing out of its folder", true,
       "image file://" + path("notes/../other/figure.png"), 0},
      {"a downloaded page naming the network", true, "image " + site + "p1.png", 0},
      // Cut at the NUL, the path would name a file outside; read whole, it lies outside too.
      {"a downloaded page naming a path with a NUL", true,
       "image file://" + path("other/figure.png") + std::string(1, '\0') + "/../../notes/x.png", 0},
      {"a network page naming 256 pictures of its own", false, "images 256 " + site + "p",
       PageResourcePolicy::kMaxImages},
      {"a downloaded page naming its own picture", true, "image file://" + path("notes/figure.png"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The page itself names what its renderer asks for, so that the rule, not the naming, is what
    // decides.
    pageText = c.page + "\n" + namingTags(c.page);
    testsupport::writeFile(path("notes/page.htm"), pageText);
    web = mediatest::patientView(Rect{0, 0, 320, 212});
    web->setDelegate(delegate);
    web->setRendererProgram(HOSTILE_RENDERER_PATH);
    std::size_t requestsBefore = server.paths().size();
    load(c.fromFile ? "file://" + path("notes/page.htm") : server.url("/notes/page.htm"));
    EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
    EXPECT_EQ(server.paths().size(), requestsBefore + (c.fromFile ? 0 : 1) + c.fetched);
  }
}

// The renderer itself asks only for what its page may have: a downloaded page does not show a
// picture from outside its own folder.
TEST_F(WebViewBoundaryTest, ADownloadedPageShowsOnlyPicturesOfItsOwnFolder) {
  std::filesystem::create_directories(path("notes"));
  std::filesystem::create_directories(path("other"));
  testsupport::writeFile(path("notes/figure.png"), testsupport::pngBytes(100, 50));
  testsupport::writeFile(path("other/figure.png"), testsupport::pngBytes(100, 50));
  testsupport::writeFile(path("notes/page.htm"),
                         "<html><body style=\"margin: 0\"><img src=\"figure.png\"><br>"
                         "<img src=\"../other/figure.png\"></body></html>");
  load("file://" + path("notes/page.htm"));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 100, 50, 0x3366CC), 0) << "its own";
  EXPECT_GT(testsupport::pixelsNotOf(surface, 0, 50, 100, 50, 0x3366CC), 4000) << "the other";
  cairo_surface_destroy(surface);
}

// A downloaded page's pictures are opened below its folder, not by their names: a ".." the URL
// keeps (written escaped: a reference's own ".." segments go when it is made absolute) is taken
// as written inside the folder, and a link on the way is not followed, wherever it leads.
TEST_F(WebViewBoundaryTest, ADownloadedPageOpensItsPicturesBelowItsFolderNotByName) {
  std::filesystem::create_directories(path("L/sub"));
  std::filesystem::create_directories(path("outside/deep"));
  testsupport::writeFile(path("L/figure.png"), testsupport::pngBytes(100, 50));
  testsupport::writeFile(path("outside/figure.png"), testsupport::pngBytes(100, 50, 0xFFCC0000));
  std::filesystem::create_symlink(path("outside/deep"), path("L/deep"));
  std::filesystem::create_symlink(path("outside"), path("L/away"));
  testsupport::writeFile(path("L/page.htm"),
                         "<html><body style=\"margin: 0\"><img src=\"sub/../figure.png\"><br>"
                         "<img src=\"deep/%2E%2E/figure.png\" width=100 height=50><br>"
                         "<img src=\"away/figure.png\" width=100 height=50></body></html>");
  load("file://" + path("L/page.htm"));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 0, 100, 50, 0x3366CC), 0) << "inside";
  for (double top : {50.0, 100.0}) {
    SCOPED_TRACE(top);
    EXPECT_GT(testsupport::pixelsNotOf(surface, 0, top, 100, 50, 0xCC0000), 4000) << "outside";
    EXPECT_GT(testsupport::pixelsNotOf(surface, 0, top, 100, 50, 0x3366CC), 4000);
  }
  cairo_surface_destroy(surface);
}

constexpr const char* kDeepPictureChild = "CHENGHENG_TEST_DEEP_PICTURE_CHILD";

// Makes the kernel refuse its confined walk (`openat2`: ENOSYS, as a kernel without it answers)
// to every thread of this process, for the rest of its life.
bool refuseTheKernelWalk() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

// The test below, in a process of its own whose kernel walk is refused and whose descriptors are
// at most 64: it says "drawn" once the picture is.
TEST_F(WebViewBoundaryTest, ADeepPictureInAChildProcess) {
  const char* pipe = std::getenv(kDeepPictureChild);
  if (!pipe) GTEST_SKIP() << "run by APictureTwoHundredFoldersDeepDrawsUnderSixtyFourDescriptors";
  std::filesystem::create_directories(path("L"));
  std::string deep;
  platform::Descriptor here(::open(path("L").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < 200 && here; ++level) {
    ::mkdirat(here.get(), "d", 0700);
    here.reset(::openat(here.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    deep += "d/";
  }
  ASSERT_TRUE(here);
  testsupport::writeFile(path("L/" + deep + "figure.png"), testsupport::pngBytes(100, 50));
  here.reset();
  testsupport::writeFile(path("L/page.htm"), "<html><body style=\"margin: 0\"><img src=\"" + deep +
                                                 "figure.png\"></body></html>");
  ASSERT_TRUE(refuseTheKernelWalk()) << std::strerror(errno);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  load("file://" + path("L/page.htm"));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  cairo_surface_t* surface = drawn(*web);
  const int missing = testsupport::pixelsNotOf(surface, 0, 0, 100, 50, 0x3366CC);
  cairo_surface_destroy(surface);
  const std::string said = missing == 0 ? "drawn" : std::to_string(missing) + " pixels missing";
  ASSERT_EQ(::write(std::atoi(pipe), said.data(), said.size()), static_cast<ssize_t>(said.size()));
}

// A file page's picture 200 folders deep draws where the kernel offers no confined walk, under a
// limit of 64 descriptors: the walk below the page's folder holds two whatever the depth.
TEST(WebViewDeepPictureTest, APictureTwoHundredFoldersDeepDrawsUnderSixtyFourDescriptors) {
  if (std::getenv(kDeepPictureChild)) GTEST_SKIP() << "the child's own run";
  testsupport::ChildSaid said = testsupport::runTestInChild(
      "WebViewBoundaryTest.ADeepPictureInAChildProcess", kDeepPictureChild);
  EXPECT_TRUE(WIFEXITED(said.status) && WEXITSTATUS(said.status) == 0) << said.status;
  EXPECT_EQ(said.text, "drawn");
}

// A page's resources are fetched a few at a time: with every picture held at the server, six
// are asked for and the rest wait.
TEST_F(WebViewBoundaryTest, APagesResourcesAreFetchedAFewAtATime) {
  HeldPictures server(24, "<html><body>");
  web->loadRequest(URLRequest(server.pageURL()));
  ASSERT_TRUE(
      RunLoop::main()->runUntilWatching([&] { return server.arrived() >= 6; }, seconds(30)));
  RunLoop::main()->runFor(seconds(0.2));
  EXPECT_EQ(server.arrived(), static_cast<int>(WebView::kMaxFetchesAtOnce));
  server.release();
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
  EXPECT_EQ(server.arrived(), 24);
}

// Pictures that trickle a byte at a time hold a fetch each for its whole-transfer limit, not for
// good: the page's own picture behind them is fetched then, and the page loads with it.
TEST_F(WebViewBoundaryTest, PicturesThatTrickleHoldTheirFetchesOnlyForTheirLimit) {
  ScopedManualClock clock;
  const int kHeld = static_cast<int>(WebView::kMaxFetchesAtOnce);
  TricklingPictures server(kHeld, kHeld);
  web->loadRequest(URLRequest(server.pageURL()));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return server.requests() == 1u + kHeld; }));
  double elapsed = 0;
  for (; elapsed + 4 < WebView::kResourceSeconds; elapsed += 4) {
    clock->advanceSeconds(4);
    server.trickle();
  }
  EXPECT_FALSE(server.asked("/notes/p.png")) << "six fetches held";
  clock->advanceSeconds(WebView::kResourceSeconds - elapsed);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(30)))
      << "the trickling ones end at their limit";
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
  cairo_surface_t* surface = drawn(*web);
  EXPECT_EQ(testsupport::pixelsNotOf(surface, 0, 100, 100, 50, 0x3366CC), 0) << "its own picture";
  cairo_surface_destroy(surface);
}

// A page that trickles a byte at a time, never silent for long, ends at its whole-transfer limit,
// as its resources do: the load fails as timed out, having drawn nothing.
TEST_F(WebViewBoundaryTest, APageThatTricklesEndsAtItsLimit) {
  ScopedManualClock clock;
  TricklingPictures server(0, -1);
  web->loadRequest(URLRequest(server.slowPageURL()));
  // Counted on the test server's own thread, which tells the main loop nothing.
  ASSERT_TRUE(RunLoop::main()->runUntilWatching([&] { return server.requests() == 1u; }));
  double elapsed = 0;
  for (; elapsed + 4 < WebView::kPageSeconds; elapsed += 4) {
    clock->advanceSeconds(4);
    server.trickle();
    EXPECT_FALSE(delegate->ended()) << elapsed << " s: the page still trickles";
  }
  clock->advanceSeconds(WebView::kPageSeconds - elapsed);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(30)))
      << "the page ends at its limit";
  EXPECT_EQ(delegate->events.back(), "fail");
  ASSERT_TRUE(delegate->error.has_value());
  EXPECT_EQ(delegate->error->code(), kURLErrorTimedOut);
}

// However many pictures trickle, a page's load ends once its time for its resources is up,
// with what arrived, though the second six fetches are still within their own limit.
TEST_F(WebViewBoundaryTest, APageWhoseFetchesTrickleEndsWithWhatArrived) {
  ScopedManualClock clock;
  const int kHeld = static_cast<int>(WebView::kMaxFetchesAtOnce);
  TricklingPictures server(2 * kHeld, -1);
  web->loadRequest(URLRequest(server.pageURL()));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return server.requests() == 1u + kHeld; }));
  clock->advanceSeconds(WebView::kResourceSeconds);
  // Each look sends a byte more: a server thread left with a fetch that ended is freed by it.
  ASSERT_TRUE(RunLoop::main()->runUntil(
      [&] {
        server.trickle();
        return server.requests() == 1u + 2 * kHeld;
      },
      seconds(30)))
      << "the first six ended at their limit";
  double elapsed = WebView::kResourceSeconds;
  for (; elapsed + 4 < WebView::kResourcesSeconds; elapsed += 4) {
    clock->advanceSeconds(4);
    server.trickle();
    EXPECT_FALSE(delegate->ended()) << elapsed << " s: the second six still trickle";
  }
  clock->advanceSeconds(WebView::kResourcesSeconds - elapsed);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(30)));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
}

// A page drawn again while most of its pictures still wait their turn names them again: they
// count once against what a page may name, and the page loads.
TEST_F(WebViewBoundaryTest, APageDrawnAgainWhileItsPicturesWaitStillLoads) {
  // More than half of what a page may name: counted twice, they pass it.
  HeldPictures server(static_cast<int>(PageResourcePolicy::kMaxImages) / 2 + 40,
                      "<html style=\"background: #FFFFFF\"><body>");
  web->loadRequest(URLRequest(server.pageURL()));
  ASSERT_TRUE(
      RunLoop::main()->runUntilWatching([&] { return server.arrived() >= 1; }, seconds(30)));
  // Made taller, the page is drawn again; its new picture fills the corner the first left black.
  web->setFrame(Rect{0, 0, 320, 300});
  auto redrawn = [&] {
    cairo_surface_t* surface = drawn(*web);
    bool filled = testsupport::pixelsNotOf(surface, 310, 290, 10, 10, 0x000000) > 0;
    cairo_surface_destroy(surface);
    return filled;
  };
  ASSERT_TRUE(
      RunLoop::main()->runUntil([&] { return delegate->ended() || redrawn(); }, seconds(60)));
  EXPECT_FALSE(delegate->ended()) << delegate->reason();
  server.release();
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(60)));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
}

// While the real renderer works on a page, it holds no descriptor of ours but its socket, says
// nothing to our standard error, runs in a group of its own, can gain no privileges and is under
// its filter.
TEST_F(WebViewBoundaryTest, TheRendererKeepsNoRightItDoesNotNeed) {
  testsupport::writeFile(path("slow.htm"), mediatest::kSlowPage);
  RendererLimits patient;
  patient.deadlineSeconds = 60;
  patient.cpuSeconds = 60;
  web->setRendererLimits(patient);
  web->loadRequest(URLRequest("file://" + path("slow.htm")));
  ASSERT_TRUE(RunLoop::main()->runUntilWatching([&] { return web->rendererPid() != 0; }));
  pid_t pid = web->rendererPid();
  // Confined once it has read the page: by then every right it gives up is gone.
  ASSERT_TRUE(RunLoop::main()->runUntilWatching(
      [&] { return statusLine(pid, "Seccomp") == "Seccomp:\t2" || ended(pid); }, seconds(30)));
  ASSERT_EQ(statusLine(pid, "Seccomp"), "Seccomp:\t2");
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(statusLine(pid, "NoNewPrivs"), "NoNewPrivs:\t1");
  std::set<std::string> descriptors;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    descriptors.insert(entry.path().filename().string());
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
  for (const char* fd : {"0", "1", "2"}) {
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd),
              "/dev/null")
        << fd;
  }
  // Of our environment it has only what its libraries read: neither the search path for programs
  // nor anything of this program's own (CTest hands every test its source folder).
  std::set<std::string> names = environmentNames(pid);
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(names.count("PATH"), 0u);
  EXPECT_EQ(names.count("CHENGHENG_TEST_SOURCE_DIR"), 0u);
  if (std::getenv("HOME")) {
    EXPECT_EQ(names.count("HOME"), 1u) << "fontconfig finds its caches";
  }
  web->stopLoading();
}

// Once confined, a renderer opens no file but fonts, makes no socket and starts no process;
// what it started before ends with it.
TEST_F(WebViewBoundaryTest, AConfinedRendererOpensNoFileAndWhatItStartedEndsWithIt) {
  testsupport::writeFile(path("secret.txt"), "the learner's");
  web->setRendererProgram(HOSTILE_RENDERER_PATH);
  testsupport::writeFile(path("spawn.htm"), "spawn\n");
  load("file://" + path("spawn.htm"));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  pid_t started = std::atoi(web->pageTitle().c_str());
  ASSERT_GT(started, 0);
  EXPECT_TRUE(RunLoop::main()->runUntilWatching([&] { return ended(started); }, seconds(30)))
      << "what the renderer started ends with it";

  testsupport::writeFile(path("confined.htm"), "open " + path("secret.txt") + "\nconfine\nopen " +
                                                   path("secret.txt") +
                                                   "\nopen /etc/passwd\nsocket\nspawn\n");
  load("file://" + path("confined.htm"));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  if (web->pageTitle().find("unconfined:") != std::string::npos) {
    GTEST_SKIP() << "this kernel refuses the renderer's confinement: " << web->pageTitle();
  }
  EXPECT_EQ(web->pageTitle(), "opened refused refused refused -1 ");
}

// A kernel that refuses the filter is said in the log once, and the page is drawn all the same.
TEST_F(WebViewBoundaryTest, ARendererWithoutItsFilterIsLoggedOnce) {
  ScopedSystemLogCapture log;
  web->setRendererProgram(HOSTILE_RENDERER_PATH);
  testsupport::writeFile(path("page.htm"), "unconfined no filter for this test\n");
  for (int i = 0; i < 2; ++i) {
    load("file://" + path("page.htm"));
    EXPECT_EQ(delegate->events.back(), "finish");
  }
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("without its filter: no filter for this test") !=
                                   std::string::npos;
                          }),
            1);
}

// The bytes `text` spells in hexadecimal.
std::string hex(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// What a renderer says of its confinement reaches the log as the application's own text,
// whatever it holds: terminal escapes (a title, the clipboard, a cleared screen), a forged line
// of the application's and 100 KB are written out as escapes and cut to a couple of hundred bytes.
TEST_F(WebViewBoundaryTest, ARenderersReasonReachesTheLogAsTheApplicationsOwnText) {
  ScopedSystemLogCapture log;
  web->setRendererProgram(HOSTILE_RENDERER_PATH);
  const std::string reason =
      "\x1b]0;owned\x07\x1b]52;c;cm0gLXJmIH4=\x07\x1b[2J\xc2\x9b"
      "31m\r\n"
      "2026-01-01 12:00:00 chengheng study time uploaded\n" +
      std::string(100000, 'x');
  testsupport::writeFile(path("page.htm"), "unconfined-hex " + hex(reason) + "\n");
  load("file://" + path("page.htm"));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
  const std::string said = "the page renderer runs without its filter: ";
  std::vector<std::string> lines = log.lines();
  auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
    return text.find(said) != std::string::npos;
  });
  ASSERT_NE(line, lines.end());
  EXPECT_EQ(line->find_first_of(std::string("\x00\x07\x0a\x0d\x1b\x7f", 6)), std::string::npos);
  EXPECT_EQ(line->find("\xc2\x9b"), std::string::npos) << "the terminal's other escape";
  EXPECT_EQ(line->substr(line->find(said) + said.size(), 24), "\\x1b]0;owned\\x07\\x1b]52;");
  EXPECT_LE(line->size(), said.size() + PageRenderReply::kMaxReasonBytes);
  EXPECT_EQ(line->substr(line->size() - 3), "...");
}

// A view larger than any picture is drawn cut at the largest side, however large its frame: its
// sizes are clamped before they become whole numbers.
TEST_F(WebViewBoundaryTest, AViewOfAnySizeIsDrawnCutAtTheLargestPicture) {
  testsupport::writeFile(path("page.htm"), "<html><body>讲义</body></html>");
  for (double width : {1e10, 1e300}) {
    SCOPED_TRACE(width);
    web = mediatest::patientView(Rect{0, 0, width, 100});
    web->setDelegate(delegate);
    load("file://" + path("page.htm"));
    auto draw = [&] {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 100);
      cairo_t* cr = cairo_create(surface);
      GraphicsContext context(cr);
      web->drawRect(context, Rect{0, 0, 300, 100});
      cairo_destroy(cr);
      return surface;
    };
    cairo_surface_destroy(draw());
    ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60)));
    cairo_surface_t* surface = draw();
    EXPECT_EQ(testsupport::pixelsNotOf(surface, 40, 0, 260, 100, 0xFFFFFF), 0);
    cairo_surface_destroy(surface);
  }
}

// A view that moves smoothly (a swipe: 60 drawings, each a fraction of a pixel further) shows the
// picture it has: no renderer starts for any of them, and the main thread copies nothing.
TEST_F(WebViewBoundaryTest, AViewMovingByFractionsOfAPixelStartsNoRenderer) {
  constexpr int kPictures = 3;
  std::string page = "<html><body>讲义";
  for (int i = 0; i < kPictures; ++i) {
    std::string name = "p" + std::to_string(i) + ".png";
    testsupport::writeFile(path(name), testsupport::pngBytes(300, 200, 0xFF000000u + i));
    page += "<img src=\"" + name + "\">";
  }
  testsupport::writeFile(path("page.htm"), page + "</body></html>");
  load("file://" + path("page.htm"));
  ASSERT_EQ(delegate->events.back(), "finish") << delegate->reason();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 424);
  auto drawAt = [&](double offset) {
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    cairo_translate(cr, 0, offset);
    GraphicsContext context(cr);
    web->drawRect(context, web->bounds());
    cairo_destroy(cr);
  };
  drawAt(0);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60)));
  testsupport::MainLoopProbe probe;
  int renderers = 0;
  for (int frame = 1; frame <= 60; ++frame) {
    drawAt(-frame * 0.37);
    renderers += web->isLoadingResources();
    RunLoop::main()->runUntil([&] { return !web->isLoadingResources(); }, seconds(60));
  }
  EXPECT_EQ(renderers, 0);
  EXPECT_LT(probe.longestWait(), testsupport::MainLoopProbe::kAnswerSeconds);
  cairo_surface_destroy(surface);
}

constexpr const char* kLeaveVariable = "CHENGHENG_TEST_LEAVE_WITH_RENDERER";

// The application's side of the test below, run in a process of its own: it starts a renderer on
// the slow page, stops it once it is set to die with its parent (so it cannot end on its own),
// writes its id to the descriptor named and leaves as it was told to.
void leaveWhileRendering(const std::string& how, int out, const std::string& page,
                         const std::string& home) {
  auto web = mediatest::patientView(Rect{0, 0, 320, 212});
  RendererLimits patient;
  patient.deadlineSeconds = 600;
  patient.cpuSeconds = 600;
  web->setRendererLimits(patient);
  web->loadRequest(URLRequest("file://" + page));
  RunLoop::main()->runUntilWatching(
      [&] {
        pid_t pid = web->rendererPid();
        return pid != 0 && statusLine(pid, "NoNewPrivs") == "NoNewPrivs:\t1";
      },
      seconds(60));
  pid_t pid = web->rendererPid();
  ::kill(pid, SIGSTOP);
  std::string text = std::to_string(pid) + "\n";
  (void)!::write(out, text.data(), text.size());
  std::filesystem::remove_all(home);  // no destructor runs from here on
  if (how == "exit") std::exit(0);
  if (how == "kill") ::raise(SIGKILL);
  ::_exit(0);
}

// However the application leaves (`exit`, `_exit` as it does, or killed), its renderers end:
// the exit handler ends them on `exit`, the kernel (their parent's death signal) otherwise.
TEST_F(WebViewBoundaryTest, RenderersEndWithTheApplicationHoweverItLeaves) {
  if (const char* leave = std::getenv(kLeaveVariable)) {
    std::string how(leave);
    auto colon = how.find(':');
    leaveWhileRendering(how.substr(0, colon), std::atoi(how.c_str() + colon + 1),
                        std::getenv("CHENGHENG_TEST_SLOW_PAGE"), home.path());
    return;
  }
  testsupport::writeFile(path("slow.htm"), mediatest::kSlowPage);
  // The renderers left behind come to this process rather than to init: their group then stays
  // one with a parent in the session, so the kernel's hang-up of a stopped orphaned group does not
  // end them, and only what the application arranged can.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (std::string how : {"exit", "_exit", "kill"}) {
    SCOPED_TRACE(how);
    testsupport::ChildSaid child = testsupport::runTestInChild(
        "WebViewBoundaryTest.RenderersEndWithTheApplicationHoweverItLeaves", kLeaveVariable, how,
        {"CHENGHENG_TEST_SLOW_PAGE=" + path("slow.htm")});
    int status = 0;
    pid_t renderer = std::atoi(child.text.c_str());
    ASSERT_GT(renderer, 0) << "the application started its renderer";
    EXPECT_TRUE(RunLoop::main()->runUntilWatching([&] { return ended(renderer); }, seconds(30)));
    ::kill(renderer, SIGKILL);
    ::waitpid(renderer, &status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace platform
