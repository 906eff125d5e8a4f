// The feedback form: its placeholder, the refusal of an empty text, the server's verdict in its
// three spellings, the error alert and answers that arrive after the learner left.

#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/UITestDriver.h"
#include "screens/feedback/MessageController.h"
#include "support/MainLoop.h"

namespace {

using platform::UITestDriver;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// Fixture for the feedback form. `form` exists from construction, but only `open()` puts it on
// screen. Tests that need a new form assign a fresh one and then open or push it again. `server`,
// `window` and `show()` come from the base fixture.
class FeedbackScreenTest : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // Set once here, after the base setup, so every form a test creates works with the same user
    // id.
    GlobalModel::sharedModel()->setUserId(1234);
  }
  // `root` sits beneath the form on the navigation stack. A test can tell that the form was popped
  // by checking that `topViewController()` is `root` again. The push is not animated, so the stack
  // changes at once.
  void open() {
    root = platform::ViewController::create();
    nav = show(root);
    nav->pushViewController(form, false);
  }
  // Typing goes through the test driver, which also makes the text view first responder (the
  // keyboard test relies on this).
  void type(const std::string& text) { UITestDriver::typeText(form->opinionTextView(), text); }
  // Sends and waits for the alert that answers it.
  void submitAndWaitForAlert(platform::UIRecorder& recorder) {
    // The recorder must already exist when the tap happens, or it would miss the alert. `runUntil`
    // drives the main loop until the first alert is recorded.
    UITestDriver::tap(form->submitButton());
    ASSERT_TRUE(runUntil([&] { return !recorder.alerts().empty(); }));
  }

  std::shared_ptr<MessageController> form = MessageController::create();
};

TEST_F(FeedbackScreenTest, FormLayout) {
  open();
  // Short-screen layout: a 280×100 text area at y=10, with both buttons on one row at y=120, which
  // is 10+100+10.
  EXPECT_EQ(form->opinionTextView()->frame(), (platform::Rect{20, 10, 280, 100}));
  EXPECT_EQ(form->opinionTextView()->tag(), MessageController::kTextViewTag);
  EXPECT_EQ(form->placeholderLabel()->text(),
            "感谢您对澄衡会计继续教育的支持与关注，您的宝贵意见将帮助我们不断改进");
  EXPECT_EQ(form->submitButton()->frame(), (platform::Rect{20, 120, 100, 30}));
  EXPECT_EQ(form->submitButton()->currentTitle(), "提交");
  EXPECT_EQ(form->cancelButton()->frame(), (platform::Rect{200, 120, 100, 30}));
  EXPECT_EQ(form->cancelButton()->tag(), MessageController::kCancelTag);
  auto title = std::dynamic_pointer_cast<platform::Label>(form->navigationItem().titleView());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "留言与反馈");
}

TEST_F(FeedbackScreenTest, TallScreenGivesALargerTextArea) {
  platform::Screen::mainScreen().setTall(true);
  open();
  // On a tall screen the text area grows to 188. Submit keeps the same 10-point gap below it:
  // 10+188+10 = 208.
  EXPECT_EQ(form->opinionTextView()->frame().height(), 188);
  EXPECT_EQ(form->submitButton()->frame().y(), 208);
}

// The placeholder follows whether the text is empty. This is checked after typing, after deleting
// the only character, and again after the view gives up focus with text still in it.
TEST_F(FeedbackScreenTest, PlaceholderHidesWhileThereIsText) {
  open();
  type("好");
  EXPECT_TRUE(form->placeholderLabel()->isHidden());
  form->opinionTextView()->deleteBackward();
  EXPECT_FALSE(form->placeholderLabel()->isHidden());
  type("很好");
  form->opinionTextView()->resignFirstResponder();
  EXPECT_TRUE(form->placeholderLabel()->isHidden());
}

TEST_F(FeedbackScreenTest, ATouchOutsideTheTextPutsTheKeyboardAway) {
  open();
  type("好");
  ASSERT_TRUE(form->opinionTextView()->isFirstResponder());
  // The point (160,400) lies below both buttons, whose bottoms are at y=150, so it is outside the
  // text view.
  UITestDriver::tapAt(*window, {160, 400});
  EXPECT_FALSE(form->opinionTextView()->isFirstResponder());
}

// Text of spaces only counts as empty. The refusal alert shows up without running the loop,
// carries an empty message, and no request is sent.
TEST_F(FeedbackScreenTest, BlankTextIsRefused) {
  open();
  type("   ");
  platform::UIRecorder recorder;
  UITestDriver::tap(form->submitButton());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].title, "反馈意见不能为空，请重新填写");
  EXPECT_FALSE(recorder.alerts()[0].message.size());
  EXPECT_TRUE(server.requestsTo("/api/saveRetrainServiceFeedback.html").empty());
}

// resultCode 1 is tried as a string, an integer and a float. Success pops the form and clears its
// text, so each round builds and opens a new form. `answerAlert(0)` dismisses the alert before the
// next round.
TEST_F(FeedbackScreenTest, ResultCodeOneInAnySpellingIsSuccess) {
  for (const char* body :
       {R"({"resultCode": "1"})", R"({"resultCode": 1})", R"({"resultCode": 1.0})"}) {
    SCOPED_TRACE(body);
    server.setAnswer("/api/saveRetrainServiceFeedback.html", 200, body);
    form = MessageController::create();
    open();
    type(" 很 好 ");
    platform::UIRecorder recorder;
    submitAndWaitForAlert(recorder);
    EXPECT_EQ(recorder.alerts()[0].title, "提交成功，感谢您对澄衡的支持");
    EXPECT_EQ(nav->topViewController(), root) << "the form is gone";
    EXPECT_EQ(form->opinionTextView()->text(), "");
    EXPECT_FALSE(screentest::isWaitHUDShown(form->progressHUD()));
    UITestDriver::answerAlert(0);
  }
  // Only the last request is inspected. Its suggestion keeps the leading, inner and trailing
  // spaces, so trimming only decides whether the text counts as empty.
  auto sent = server.requestsTo("/api/saveRetrainServiceFeedback.html").back();
  EXPECT_EQ(sent.formParams["moduletype"], "30");
  auto message = nlohmann::json::parse(sent.formParams["message"]);
  EXPECT_EQ(message["suggestion"], " 很 好 ") << "sent exactly as typed";
}

TEST_F(FeedbackScreenTest, AnotherResultIsSilentAndTheTextStays) {
  server.setAnswer("/api/saveRetrainServiceFeedback.html", 200, R"({"resultCode": 0})");
  open();
  type("很好");
  platform::UIRecorder recorder;
  UITestDriver::tap(form->submitButton());
  // No alert comes for this result, so the wait ends once the request has been seen and the
  // progress HUD is gone.
  ASSERT_TRUE(runUntilWatching([&] {
    return !server.requestsTo("/api/saveRetrainServiceFeedback.html").empty() &&
           !screentest::isWaitHUDShown(form->progressHUD());
  }));
  EXPECT_TRUE(recorder.alerts().empty());
  EXPECT_EQ(form->opinionTextView()->text(), "很好");
  EXPECT_EQ(nav->topViewController(), form);
}

TEST_F(FeedbackScreenTest, ARequestErrorAsksForANetwork) {
  // An HTTP 500 brings the network alert, and the HUD is removed as well.
  server.failPath("/api/saveRetrainServiceFeedback.html", 500);
  open();
  type("很好");
  platform::UIRecorder recorder;
  submitAndWaitForAlert(recorder);
  EXPECT_EQ(recorder.alerts()[0].title, "请您连接网络");
  EXPECT_FALSE(screentest::isWaitHUDShown(form->progressHUD()));
}

TEST_F(FeedbackScreenTest, ALateAnswerNeverPopsAnotherScreen) {
  open();
  type("很好");
  platform::UIRecorder recorder;
  UITestDriver::tap(form->submitButton());
  // The learner leaves by the bar's back button (the progress HUD covers the form).
  UITestDriver::tap(form->navigationItem().leftBarButtonItem()->customView());
  ASSERT_TRUE(runUntil([&] { return !recorder.alerts().empty(); }));
  // Exactly one pop is recorded, the learner's own. The success answer that arrives afterwards
  // only alerts and does not pop `root`.
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"pop MessageController",
                                                        "alert 提交成功，感谢您对澄衡的支持/"}));
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(FeedbackScreenTest, ALateAnswerLeavesAScreenPushedAboveAlone) {
  open();
  type("很好");
  platform::UIRecorder recorder;
  UITestDriver::tap(form->submitButton());
  auto above = platform::ViewController::create();
  nav->pushViewController(above, false);
  ASSERT_TRUE(runUntil([&] { return !recorder.alerts().empty(); }));
  // A screen pushed above the form while the request is pending stays on top after the success
  // answer.
  EXPECT_EQ(nav->topViewController(), above);
}

TEST_F(FeedbackScreenTest, AnAnswerForAFormThatIsGoneDoesNothing) {
  open();
  type("很好");
  platform::UIRecorder recorder;
  UITestDriver::tap(form->submitButton());
  nav->popViewControllerAnimated(false);
  // Dropping the only test reference to the form leaves the first answer with no form to reach.
  form.reset();
  // The answer has nobody to go to; a second form's answer comes after it on the same engine.
  ASSERT_TRUE(runUntilWatching(
      [&] { return !server.requestsTo("/api/saveRetrainServiceFeedback.html").empty(); }));
  form = MessageController::create();
  nav->pushViewController(form, false);
  type("再来");
  submitAndWaitForAlert(recorder);
  // Only the second form's answer produced an alert, so the first answer was dropped without one.
  // The second form popped itself, leaving `root` on top.
  EXPECT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(nav->topViewController(), root);
}

}  // namespace
