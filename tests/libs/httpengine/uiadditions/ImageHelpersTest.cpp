// The engine's UI additions: picture helpers (fetching, decoding, image views, the error alert)
// and the host over the application, through which an operation holds a background task from
// start to end and shows a local notification for a failure in the background.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpengine/HttpEngine.h"
#include "httpengine/uiadditions/AlertViewHttpEngineAdditions.h"
#include "httpengine/uiadditions/ApplicationHttpEngineHost.h"
#include "httpengine/uiadditions/HttpEngineImageAdditions.h"
#include "httpengine/uiadditions/HttpOperationImageAdditions.h"
#include "httpengine/uiadditions/ImageViewHttpEngineAdditions.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "support/MainLoop.h"
#include "support/Pictures.h"
#include "support/ScriptedServer.h"

using platform::Application;
using platform::Error;
using platform::Image;
using platform::RunLoop;
using platform::Size;
using testsupport::runUntil;
using testsupport::runUntilWatching;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ScriptedServer;

namespace {

// Answers by path alone: /pic.png and /held.png get a 6×4 PNG, /junk gets text that is not a
// picture, and anything else gets 404 "gone". The tests expect /pic.png?sized and the other
// queried forms to get the picture too, so the query is not part of path().
ScriptedReply pictures(const ScriptedRequest& r) {
  if (r.path() == "/pic.png" || r.path() == "/held.png") {
    ScriptedReply reply = ScriptedReply::text(200, testsupport::pngBytes(6, 4), "image/png");
    // Only /held.png is gated. Its reply waits until the test calls server.releaseReplies(), so
    // the operation stays in flight while the test looks at its background task.
    reply.gated = r.path() == "/held.png";
    return reply;
  }
  if (r.path() == "/junk") return ScriptedReply::text(200, "no picture here");
  return ScriptedReply::text(404, "gone");
}

// What one image request reported.
struct Delivery {
  // Counts completion and failure calls together, so a request that reported twice, or through
  // both callbacks, shows up as calls != 1.
  int calls = 0;
  std::shared_ptr<Image> image;
  std::string url;
  // Starts true so that EXPECT_FALSE(cached) really checks the value the completion passed in.
  bool cached = true;
  // Starts true and is and-ed on every call, so one call off the main thread leaves it false for
  // good.
  bool onMain = true;
  std::optional<Error> error;

  // The block captures this, so the Delivery must still exist whenever the block is called.
  HttpEngineImageAdditions::ImageBlock completion() {
    return [this](const std::shared_ptr<Image>& i, const std::string& u, bool c) {
      ++calls;
      image = i;
      url = u;
      cached = c;
      onMain = onMain && RunLoop::isMainThread();
    };
  }
  // Records only the error and leaves image null, so a failed request can be told apart from a
  // picture that did not decode (image null, error empty).
  HttpOperation::ResponseErrorBlock failure() {
    return [this](const HttpOperation::Ptr&, const Error& e) {
      ++calls;
      error = e;
    };
  }
};

class ImageHelpersTest : public ::testing::Test {
 protected:
  // Every test starts with a fresh application and the application host installed. Operations then
  // take background tasks and post notifications through it, and counts from earlier tests are
  // gone.
  void SetUp() override {
    Application::reset();
    ApplicationHttpEngineHost::install();
  }
  void TearDown() override {
    // Lets any held /held.png reply go first, so the server is not left waiting on a request that
    // a test gave up on.
    server.releaseReplies();
    // Clears the default engine, the alerts left by the alert test, and the host, so none of them
    // leak into the next test.
    ImageViewHttpEngineAdditions::setDefaultEngine(nullptr);
    platform::AlertView::dismissAllWithoutAnswer();
    HttpEngineHost::install(nullptr);
    Application::reset();
  }
  // The two-callback form on the fixture's engine; failure may stay null.
  HttpOperation::Ptr imageAtURL(const std::optional<std::string>& u,
                                HttpEngineImageAdditions::ImageBlock completion,
                                HttpOperation::ResponseErrorBlock failure = nullptr) {
    return HttpEngineImageAdditions::imageAtURL(*engine, u, std::move(completion),
                                                std::move(failure));
  }
  std::string url(const std::string& path) { return server.url(path); }

  ScriptedServer server{pictures};
  std::shared_ptr<HttpEngine> engine = HttpEngine::create();
};

// Covers each form of imageAtURL: with or without a size and with or without a failure block.
TEST_F(ImageHelpersTest, EveryFormOfImageAtUrlHandsThePictureOnTheMainThread) {
  Delivery plain, sized, short1, short2;
  auto a = HttpEngineImageAdditions::imageAtURL(*engine, url("/pic.png"), plain.completion(),
                                                plain.failure());
  // Size{100, 100} here and Size{1, 1} below do not change the result; the loop expects every
  // picture at its own 6×4.
  auto b = HttpEngineImageAdditions::imageAtURL(*engine, url("/pic.png?sized"), Size{100, 100},
                                                sized.completion(), sized.failure());
  auto c =
      HttpEngineImageAdditions::imageAtURL(*engine, url("/pic.png?short"), short1.completion());
  auto d = HttpEngineImageAdditions::imageAtURL(*engine, url("/pic.png?sized-short"), Size{1, 1},
                                                short2.completion());
  ASSERT_TRUE(a && b && c && d);
  // Each query string makes a distinct URL, so all four are fetched from the server and none is
  // expected to come from the cache.
  ASSERT_TRUE(runUntil([&] { return plain.calls && sized.calls && short1.calls && short2.calls; }));
  for (Delivery* got : {&plain, &sized, &short1, &short2}) {
    ASSERT_TRUE(got->image);
    EXPECT_EQ(got->image->size(), (Size{6, 4})) << "the size argument is not used";
    EXPECT_FALSE(got->cached);
    EXPECT_TRUE(got->onMain);
    EXPECT_EQ(got->calls, 1);
  }
  // The URL handed to the completion is the one asked for, query included.
  EXPECT_EQ(plain.url, url("/pic.png"));
  EXPECT_EQ(sized.url, url("/pic.png?sized"));
}

TEST_F(ImageHelpersTest, UndecodableBytesGiveNoPictureAndFailuresGoToTheErrorCallback) {
  Delivery junk, sizedJunk, missing;
  // A 200 reply that does not decode still goes to the completion, with a null image, and is not
  // treated as an error.
  imageAtURL(url("/junk"), junk.completion(), junk.failure());
  HttpEngineImageAdditions::imageAtURL(*engine, url("/junk?sized"), Size{4, 4},
                                       sizedJunk.completion(), sizedJunk.failure());
  // A 404 goes to the failure block with the HTTP status as the error code, and the completion is
  // not called.
  imageAtURL(url("/missing"), missing.completion(), missing.failure());
  // The completion-only form has nowhere to report a failure, so the test only waits for the
  // operation to finish.
  auto quiet =
      HttpEngineImageAdditions::imageAtURL(*engine, url("/missing?quiet"), Delivery().completion());
  ASSERT_TRUE(runUntil([&] { return junk.calls && sizedJunk.calls && missing.calls; }));
  EXPECT_EQ(junk.image, nullptr);
  EXPECT_FALSE(junk.error);
  EXPECT_EQ(sizedJunk.image, nullptr);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->code(), 404);
  EXPECT_EQ(missing.image, nullptr);
  ASSERT_TRUE(runUntil([&] { return quiet->isFinished(); })) << "its failure is dropped";

  // A missing URL and text that does not parse as a URL give no operation at all, so nothing is
  // requested and nothing is called back.
  EXPECT_EQ(imageAtURL(std::nullopt, Delivery().completion()), nullptr);
  EXPECT_EQ(imageAtURL("not a url", Delivery().completion()), nullptr);
}

TEST_F(ImageHelpersTest, ResponseImageAndTheDecompressedOne) {
  auto op = HttpOperation::make(url("/pic.png"));
  // Before any reply there are no bytes to decode.
  EXPECT_EQ(HttpOperationImageAdditions::responseImage(*op), nullptr) << "no bytes yet";
  std::optional<std::shared_ptr<Image>> early;
  // Even without bytes the decoder calls back, with null. The optional tells "not called yet"
  // apart from "called with null", and the loop runs until the call arrives.
  HttpOperationImageAdditions::decompressedResponseImageOfSize(
      *op, {}, [&](const std::shared_ptr<Image>& i) { early = i; });
  ASSERT_TRUE(runUntil([&] { return early.has_value(); }));
  EXPECT_EQ(*early, nullptr);

  bool finished = false;
  op->addCompletionHandler([&](const HttpOperation::Ptr&) { finished = true; }, nullptr);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return finished; }));
  ASSERT_TRUE(HttpOperationImageAdditions::responseImage(*op));
  EXPECT_EQ(HttpOperationImageAdditions::responseImage(*op)->size(), (Size{6, 4}));
  std::shared_ptr<Image> decoded;
  bool onMain = false;
  // The requested size {320, 480} is larger than the picture, and the result keeps the picture's
  // own 6×4.
  HttpOperationImageAdditions::decompressedResponseImageOfSize(
      *op, {320, 480}, [&](const std::shared_ptr<Image>& i) {
        decoded = i;
        onMain = RunLoop::isMainThread();
      });
  ASSERT_TRUE(runUntil([&] { return decoded != nullptr; }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(decoded->size(), (Size{6, 4}));
}

TEST_F(ImageHelpersTest, AStartedOperationHoldsABackgroundTaskUntilItEnds) {
  Application& app = Application::sharedApplication();
  Delivery got;
  // /held.png keeps the request open, so the task can be seen while the operation runs.
  auto op = imageAtURL(url("/held.png"), got.completion());
  // Once the server holds the request, the operation has started, and it should hold exactly one
  // task with a valid id.
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  EXPECT_EQ(app.runningBackgroundTaskCount(), 1u);
  EXPECT_NE(op->backgroundTaskId(), Application::kBackgroundTaskInvalid);
  server.releaseReplies();
  ASSERT_TRUE(runUntil([&] { return got.calls == 1; }));
  // The task can end after the completion has run, so the test waits for it separately.
  ASSERT_TRUE(runUntil([&] { return app.runningBackgroundTaskCount() == 0; }));
  EXPECT_EQ(op->backgroundTaskId(), Application::kBackgroundTaskInvalid);

  // Cancelled before it is queued, the operation still has to finish, and it must not leave a task
  // running.
  auto cancelledFirst = HttpOperation::make(url("/pic.png"));
  cancelledFirst->cancel();
  engine->enqueueOperation(cancelledFirst);
  ASSERT_TRUE(runUntil([&] { return cancelledFirst->isFinished(); }));
  ASSERT_TRUE(runUntil([&] { return app.runningBackgroundTaskCount() == 0; }))
      << "an operation cancelled before it started ends its task at once";
}

TEST_F(ImageHelpersTest, RunningOutOfBackgroundTimeCancelsTheOperation) {
  Application& app = Application::sharedApplication();
  Delivery got;
  auto op = imageAtURL(url("/held.png"), got.completion(), got.failure());
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  // Expiring the tasks while the reply is held cancels the operation. The operation finishes at
  // once and gives its task back.
  app.expireBackgroundTasks();
  ASSERT_TRUE(runUntil([&] { return op->isCancelled(); }));
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(app.runningBackgroundTaskCount(), 0u);
  // The held reply is then sent and the main run loop is drained. The late bytes must reach
  // neither the completion nor the failure.
  server.releaseReplies();
  ASSERT_TRUE(server.waitForReplies(1));
  runUntil([] { return RunLoop::main()->pendingCount() == 0; }, 1);
  EXPECT_EQ(got.calls, 0) << "a cancelled operation calls no handler";
}

TEST_F(ImageHelpersTest, AFailureInTheBackgroundShowsALocalNotification) {
  platform::LocalNotification own{"传输失败", "打开", std::nullopt, {}};
  struct Case {
    const char* name;
    bool background;
    bool ownNotification;
    bool showOnError;
    std::optional<platform::LocalNotification> shown;
  };
  // The generic notification carries the description of a URL-domain 404 and a "Dismiss" button,
  // matching the 404 that pictures gives for /fail.
  platform::LocalNotification generic{
      Error(platform::kURLErrorDomain, 404).localizedDescription(), "Dismiss", std::nullopt, {}};
  // In front, nothing is shown. In the background an operation's own notification is shown even
  // when showOnError is false, and it replaces the generic one. The generic one appears only when
  // it was asked for.
  std::vector<Case> cases{
      {"in front", false, true, true, std::nullopt},
      {"own notification", true, true, false, own},
      {"own wins over the generic one", true, true, true, own},
      {"generic one", true, false, true, generic},
      {"not asked for", true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh application, so notifications presented in an earlier case are not
    // counted.
    Application::reset();
    Application& app = Application::sharedApplication();
    auto op = HttpOperation::make(url("/fail"));
    if (c.ownNotification) op->setLocalNotification(own);
    op->setShouldShowLocalNotificationOnError(c.showOnError);
    std::optional<Error> failed;
    op->addCompletionHandler(nullptr,
                             [&](const HttpOperation::Ptr&, const Error& e) { failed = e; });
    // Entering the background before the operation is queued makes the failure happen while the
    // application is in the background.
    if (c.background) app.enterBackground();
    engine->enqueueOperation(op);
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
    // Compares the whole list, so a second notification, or one in the front case, also fails the
    // check.
    EXPECT_EQ(app.presentedLocalNotifications(),
              c.shown ? std::vector<platform::LocalNotification>{*c.shown}
                      : std::vector<platform::LocalNotification>{});
  }
}

TEST_F(ImageHelpersTest, AnImageViewShowsItsPlaceholderThenThePicture) {
  auto placeholder = std::make_shared<Image>("placeholder", nullptr, 1);
  auto view = platform::ImageView::create(platform::Rect{0, 0, 40, 40});
  // With no engine passed and no default engine, nothing is requested and the call returns null.
  // The placeholder is shown anyway.
  EXPECT_EQ(ImageViewHttpEngineAdditions::setImageFromURL(view, url("/pic.png"), placeholder),
            nullptr)
      << "no engine given and no default one: nothing is asked";
  EXPECT_EQ(view->image(), placeholder);

  ImageViewHttpEngineAdditions::setDefaultEngine(engine);
  auto held = ImageViewHttpEngineAdditions::setImageFromURL(view, url("/held.png"), placeholder);
  ASSERT_TRUE(held);
  // The view keeps its current fetch, which a later fetch replaces.
  EXPECT_EQ(ImageViewHttpEngineAdditions::imageFetchOperation(*view), held);
  // The test waits until held is really in flight, so the next fetch has to cancel a running
  // operation.
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  auto fetch = ImageViewHttpEngineAdditions::setImageFromURL(view, url("/pic.png"));
  EXPECT_TRUE(held->isCancelled()) << "a new fetch cancels the one before";
  EXPECT_EQ(ImageViewHttpEngineAdditions::imageFetchOperation(*view), fetch);
  // Called without a placeholder, the view keeps showing what it had until the new picture comes.
  EXPECT_EQ(view->image(), placeholder) << "no placeholder given: the view keeps what it shows";
  ASSERT_TRUE(runUntil([&] { return view->image() != placeholder; }));
  EXPECT_EQ(view->image()->size(), (Size{6, 4}));

  auto other = platform::ImageView::create(platform::Rect{0, 0, 10, 10});
  // The engine is passed explicitly here, since the default engine is only used when none is
  // given.
  auto junk =
      ImageViewHttpEngineAdditions::setImageFromURL(other, url("/junk"), placeholder, engine, true);
  ASSERT_TRUE(runUntil([&] { return junk->isFinished(); }));
  // Drains the main run loop so any late image assignment has happened before the check.
  runUntil([] { return RunLoop::main()->pendingCount() == 0; }, 1);
  EXPECT_EQ(other->image(), placeholder) << "bytes that do not decode leave the placeholder";
}

TEST_F(ImageHelpersTest, TheErrorAlertShowsTheDescriptionAndTheSuggestion) {
  // The error's user info carries a localized description and a recovery suggestion, which become
  // the alert's title and message.
  Error error(platform::kURLErrorDomain, -1009,
              {{platform::kLocalizedDescriptionKey, platform::Value("似乎已断开与互联网的连接。")},
               {platform::kLocalizedRecoverySuggestionKey, platform::Value("请检查网络")}});
  // The alert is returned and becomes the topmost one.
  auto alert = AlertViewHttpEngineAdditions::showWithError(error);
  EXPECT_EQ(platform::AlertView::topAlert(), alert);
  EXPECT_EQ(alert->title(), "似乎已断开与互联网的连接。");
  EXPECT_EQ(alert->message(), "请检查网络");
  // One "Dismiss" button, which is also the cancel button at index 0; no delegate is set.
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Dismiss"}));
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->delegate(), nullptr);

  // Without user info, the title falls back to the error's default description and there is no
  // message.
  auto plain = AlertViewHttpEngineAdditions::showWithError(Error("Domain", 3));
  EXPECT_EQ(plain->title(), Error("Domain", 3).localizedDescription());
  EXPECT_EQ(plain->message(), std::nullopt);
}

}  // namespace
