// The picture extensions of image views, buttons and map markers.

#include <gtest/gtest.h>

#include "Gallery.h"
#include "platform/ui/AnnotationView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "webimage/AnnotationViewWebCache.h"
#include "webimage/ButtonWebCache.h"
#include "webimage/ImageViewWebCache.h"

namespace webimagetest {
namespace {

using platform::Image;
using platform::Size;
using platform::ControlState::Highlighted;
using platform::ControlState::Normal;
using platform::ControlState::Selected;
using testsupport::runUntil;
using testsupport::runUntilWatching;

class WebCacheViewsTest : public ::testing::Test {
 protected:
  // The order matters: every request is cancelled first, then held server replies are released so
  // no connection stays blocked, then the main run loop is drained so a late callback cannot land
  // in the next test.
  void TearDown() override {
    WebImageManager::sharedManager()->cancelAll();
    server.releaseReplies();
    runUntil([] { return platform::RunLoop::main()->pendingCount() == 0; }, 1);
  }
  // Declared first, so it is constructed before the server and the placeholder and destroyed after
  // them.
  testsupport::TempHome home;
  ScriptedServer server{gallery};
  // The tests compare image pointers, so this one shared object is how the placeholder is
  // recognised on a view.
  std::shared_ptr<Image> placeholder = std::make_shared<Image>("placeholder", nullptr, 1);
};

TEST_F(WebCacheViewsTest, ANewRequestReplacesTheOneBeforeAndNoUrlAsksNothing) {
  auto view = platform::ImageView::create(platform::Rect{0, 0, 30, 30});
  view->setImage(placeholder);
  // With no URL and no placeholder argument, the view's image is set to null and nothing is left
  // waiting for the cache.
  ImageViewWebCache::setImageWithURL(view, std::nullopt);
  EXPECT_EQ(view->image(), nullptr) << "the (absent) placeholder shows";
  EXPECT_EQ(WebImageManager::sharedManager()->waitingForCacheCount(), 0u);

  int successes = 0;
  // A "/held/" reply waits for releaseReplies; waiting until the server has seen the request makes
  // sure the first download is really under way before the second call replaces it.
  ImageViewWebCache::setImageWithURL(view, server.url("/held/9x9/first"), placeholder);
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  // The second call on the same view must drop the first request; only its success callback
  // counts.
  ImageViewWebCache::setImageWithURL(
      view, server.url("/7x3/second"), placeholder,
      [&](const std::shared_ptr<Image>&, bool) { ++successes; }, nullptr);
  ASSERT_TRUE(runUntil([&] { return successes == 1; }));
  EXPECT_EQ(view->image()->size(), (Size{7, 3}));
  // The held reply is released, both replies are served and the loop drained; the view must still
  // show 7x3, proving the replaced request's result is thrown away.
  server.releaseReplies();
  ASSERT_TRUE(server.waitForReplies(2));
  runUntil([] { return platform::RunLoop::main()->pendingCount() == 0; }, 1);
  EXPECT_EQ(view->image()->size(), (Size{7, 3})) << "the cancelled first never lands";

  ImageViewWebCache::setImageWithURL(view, server.url("/held/9x9/third"), placeholder);
  // Cancelling before the held reply arrives must leave the manager's cache and download queues
  // empty.
  ImageViewWebCache::cancelCurrentImageLoad(view);
  EXPECT_EQ(WebImageManager::sharedManager()->waitingForCacheCount() +
                WebImageManager::sharedManager()->waitingForDownloadCount(),
            0u);
}

TEST_F(WebCacheViewsTest, AButtonRoutesImagesAndBackgroundsToItsThreeStates) {
  auto button = platform::Button::create();
  // With a placeholder, all three states get it at once, before any download finishes.
  ButtonWebCache::setBackgroundImageWithURL(button, server.url("/4x2/back"), placeholder);
  for (unsigned state : {Normal, Selected, Highlighted})
    EXPECT_EQ(button->backgroundImageForState(state), placeholder);
  // Waiting on the Normal state alone suffices, because the checks below require all three states
  // to change together.
  ASSERT_TRUE(runUntil([&] { return button->backgroundImageForState(Normal) != placeholder; }));
  for (unsigned state : {Normal, Selected, Highlighted}) {
    EXPECT_EQ(button->backgroundImageForState(state)->size(), (Size{4, 2}));
    EXPECT_EQ(button->imageForState(state), nullptr);
  }

  // No placeholder here, and only the foreground images change; the background from before must
  // stay 4x2.
  ButtonWebCache::setImageWithURL(button, server.url("/3x3/front"));
  ASSERT_TRUE(runUntil([&] { return button->imageForState(Normal) != nullptr; }));
  for (unsigned state : {Normal, Selected, Highlighted})
    EXPECT_EQ(button->imageForState(state)->size(), (Size{3, 3}));
  EXPECT_EQ(button->backgroundImageForState(Normal)->size(), (Size{4, 2}));
}

TEST_F(WebCacheViewsTest, AMapMarkerTakesThePictureAndItsSize) {
  // The frame starts at 100,100 with size 10x10, so its centre is at 105,105.
  auto marker = platform::AnnotationView::create(platform::Rect{100, 100, 10, 10});
  AnnotationViewWebCache::setImageWithURL(marker, server.url("/20x10/pin"), placeholder,
                                          WebImageOptions::kLowPriority);
  EXPECT_EQ(marker->image(), placeholder);
  ASSERT_TRUE(runUntil([&] { return marker->image() != placeholder; }));
  // A 20x10 picture keeps the centre: x = 105 - 20/2 = 95, y = 105 - 10/2 = 100.
  EXPECT_EQ(marker->frame(), platform::Rect(95, 100, 20, 10)) << "sized to it, same centre";
}

}  // namespace
}  // namespace webimagetest
