// What a page's pictures hold of this process while they arrive: counted by the operator new this
// program replaces (`HeapCounter`; the bodies the view keeps are vectors), over every
// thread, from before the load to its end.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>

#include "LoopbackServer.h"
#include "WebViewTesting.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/WebView.h"
#include "support/heap/HeapCounter.h"

namespace platform {
namespace {

constexpr std::size_t MiB = 1u << 20;

// A page naming twelve pictures of 48 MiB each, sent in pieces without a length ahead, so that
// nothing but the bytes themselves tells the view how large they are.
TEST(PageResourceMemoryTest, APagesPicturesHoldAtMostItsBudgetWhileTheyArrive) {
  constexpr int kPictures = 12;
  constexpr std::size_t kPictureBytes = 48 * MiB;
  mediatest::LoopbackServer server([](httplib::Server& s) {
    std::string page = "<html><body>讲义";
    for (int i = 0; i < kPictures; ++i) page += "<img src=\"p" + std::to_string(i) + ".png\">";
    s.Get("/notes/page.htm", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page + "</body></html>", "text/html");
    });
    s.Get(R"(/notes/p\d+\.png)", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "image/png", [](std::size_t offset, httplib::DataSink& sink) {
            static const std::string piece(256 * 1024, '\0');
            if (offset >= kPictureBytes) {
              sink.done();
              return true;
            }
            return sink.write(piece.data(), std::min(piece.size(), kPictureBytes - offset));
          });
    });
  });
  auto web = WebView::create(Rect{0, 0, 320, 212});
  auto delegate = std::make_shared<mediatest::Recorder>();
  web->setDelegate(delegate);
  std::size_t before = testsupport::HeapCounter::live();
  testsupport::HeapCounter::resetPeak();
  web->loadRequest(URLRequest(server.url("/notes/page.htm")));
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return delegate->ended(); }, seconds(120)));
  EXPECT_EQ(delegate->events.back(), "finish") << delegate->reason();
  // Every picture was asked for and left out.
  EXPECT_EQ(server.paths().size(), 1u + kPictures);
  // The budget's bytes, a vector's room to grow beside them and one copy while it grows; six
  // pictures kept whole while they arrive would be 288 MiB and more.
  std::size_t grown = testsupport::HeapCounter::peak() - before;
  EXPECT_LT(grown, 4 * WebView::kMaxResourceBytes) << grown / MiB << " MiB";
  web.reset();
  EXPECT_TRUE(RunLoop::main()->runUntil(
      [] { return dispatch::WorkerPool::shared().jobsInFlight() == 0; }, seconds(30)));
}

}  // namespace
}  // namespace platform
