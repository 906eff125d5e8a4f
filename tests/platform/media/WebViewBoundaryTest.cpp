// The edge between the web view and what a page names: files read as answers are, off the main
// thread and only when they are regular files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WebViewRecorder.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/WebView.h"
#include "platform/net/URLError.h"
#include "support/Files.h"
#include "support/MainLoopProbe.h"
#include "support/Pictures.h"
#include "support/TempHome.h"

namespace platform {
namespace {

using mediatest::Recorder;

class WebViewBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override { web->setDelegate(delegate); }
  void TearDown() override {
    EXPECT_TRUE(RunLoop::main()->runUntil(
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
  std::shared_ptr<WebView> web = WebView::create(Rect{0, 0, 320, 212});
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

}  // namespace
}  // namespace platform
