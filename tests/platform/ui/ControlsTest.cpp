// Controls driven as a person would: text entry with its delegate calls, switches, sliders,
// page controls, scroll views and tap gesture recognizers beside controls.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Recorder logs each delegate callback it gets as one string in calls, so a test can compare the
// exact order of messages; the text-field, text-view and scroll-view tests all share it through
// setDelegate.
class Recorder : public TextFieldDelegate, public TextViewDelegate {
 public:
  bool textFieldShouldBeginEditing(TextField&) override {
    calls.push_back("shouldBegin");
    // Returning allowBegin lets a test refuse the start of editing; with false, typeText throws
    // AssertionFailure and the field's text stays empty.
    return allowBegin;
  }
  void textFieldDidBeginEditing(TextField&) override { calls.push_back("didBegin"); }
  bool textFieldShouldEndEditing(TextField&) override {
    calls.push_back("shouldEnd");
    return true;
  }
  void textFieldDidEndEditing(TextField&) override { calls.push_back("didEnd"); }
  bool shouldChangeCharactersInRange(TextField&, std::size_t, std::size_t,
                                     const std::string& s) override {
    calls.push_back("change " + s);
    // Only the string "x" is refused, so typing "a张x" leaves "a张" while the refused character is
    // still logged as "change x".
    return s != "x";
  }
  bool textFieldShouldReturn(TextField&) override {
    calls.push_back("shouldReturn");
    return true;
  }
  void textViewDidChange(TextView& v) override { calls.push_back("textViewDidChange " + v.text()); }
  void textViewDidEndEditing(TextView&) override { calls.push_back("textViewDidEnd"); }
  void scrollViewDidScroll(ScrollView& s) override {
    // The horizontal offset is truncated to an int for the log, so an offset of 640.0 is logged as
    // "didScroll 640".
    calls.push_back("didScroll " + std::to_string(static_cast<int>(s.contentOffset().x)));
  }
  void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override {
    calls.push_back("didEndAnimation");
  }
  std::vector<std::string> calls;
  bool allowBegin = true;
};

class ControlsTest : public ::testing::Test {
 protected:
  // Each test starts from a reset driver and a fresh key window, so responders, keyboards and
  // views cannot carry over from an earlier test; TearDown resets again.
  void SetUp() override {
    UITestDriver::reset();
    window = Window::create();
    window->makeKeyAndVisible();
    recorder = std::make_shared<Recorder>();
  }
  void TearDown() override { UITestDriver::reset(); }
  // add puts the view straight into the window and hands the same pointer back, so a view can be
  // created and attached in one expression.
  template <class T>
  std::shared_ptr<T> add(std::shared_ptr<T> view) {
    window->addSubview(view);
    return view;
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(ControlsTest, TypingIntoATextFieldAsksAndTellsItsDelegate) {
  auto name = add(TextField::create(Rect{30, 45, 260, 35}));
  auto password = add(TextField::create(Rect{30, 95, 260, 35}));
  name->setDelegate(recorder);
  password->setSecureTextEntry(true);
  std::vector<std::string> events;
  name->addAction([&] { events.push_back("changed"); }, ControlEvent::EditingChanged);

  // typeText begins editing first (shouldBegin, didBegin) and then asks the delegate once per
  // character; "张" counts as one character, so three characters give three change calls.
  UITestDriver::typeText(name, "a张x");
  EXPECT_TRUE(name->isFirstResponder());
  EXPECT_EQ(name->text(), "a张") << "the delegate refused the x";
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "change a",
                                                       "change 张", "change x"}));
  // Only the two accepted characters send EditingChanged; the refused x sends none.
  EXPECT_EQ(events.size(), 2u);

  recorder->calls.clear();
  // Typing into a second field moves first responder, so the first field's delegate is asked
  // shouldEnd and then told didEnd; password has no delegate, so nothing more is logged.
  UITestDriver::typeText(password, "secret");
  EXPECT_FALSE(name->isFirstResponder());
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"shouldEnd", "didEnd"}));
  EXPECT_EQ(password->text(), "secret");
}

// A field taken off the screen while edited puts the keyboard away, without asking its
// delegate, and says so as any end of editing does.
TEST_F(ControlsTest, ATextFieldThatLeavesItsWindowEndsEditing) {
  auto field = add(TextField::create(Rect{30, 45, 260, 35}));
  UITestDriver::typeText(field, "a");
  // The delegate is set only after editing began, so the log holds just what the removal produces.
  field->setDelegate(recorder);
  int ended = 0;
  field->addAction([&] { ++ended; }, ControlEvent::EditingDidEnd);
  field->removeFromSuperview();
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_EQ(ended, 1);
  // Only didEnd is logged: removal from the window does not ask shouldEnd, so the field cannot
  // refuse to stop editing.
  EXPECT_EQ(recorder->calls, std::vector<std::string>{"didEnd"});
}

TEST_F(ControlsTest, ReturnKeyAsksTheDelegateAndEndsOnExitOnlyWhenWired) {
  auto field = add(TextField::create(Rect{30, 45, 260, 35}));
  field->setDelegate(recorder);
  UITestDriver::typeText(field, "1");
  // Return asks textFieldShouldReturn, but with no EditingDidEndOnExit action wired the field
  // stays first responder.
  UITestDriver::pressReturn(field);
  EXPECT_TRUE(field->isFirstResponder()) << "return alone does not end editing";
  // Even an empty action for EditingDidEndOnExit is enough for the next return to resign the
  // field.
  field->addAction([] {}, ControlEvent::EditingDidEndOnExit);
  UITestDriver::pressReturn(field);
  EXPECT_FALSE(field->isFirstResponder());
  // A field that is no longer editing cannot take a return, and the driver reports this by
  // throwing.
  EXPECT_THROW(UITestDriver::pressReturn(field), AssertionFailure);
}

TEST_F(ControlsTest, RefusedEditingKeepsTheKeyboardAway) {
  auto field = add(TextField::create(Rect{30, 45, 260, 35}));
  field->setDelegate(recorder);
  recorder->allowBegin = false;
  EXPECT_THROW(UITestDriver::typeText(field, "a"), AssertionFailure);
  EXPECT_EQ(field->text(), "");
}

TEST_F(ControlsTest, EndEditingResignsTheFieldInsideAView) {
  auto form = add(View::create(Rect{0, 0, 320, 300}));
  auto field = TextField::create(Rect{30, 45, 260, 35});
  form->addSubview(field);
  UITestDriver::tap(field);
  EXPECT_TRUE(field->isFirstResponder());
  // endEditing(true) on an ancestor makes the first responder among its subviews resign and
  // returns true once that has happened.
  EXPECT_TRUE(form->endEditing(true));
  EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(ControlsTest, TextViewTellsItsDelegateOfEachChange) {
  auto text = add(TextView::create(Rect{20, 10, 280, 100}));
  text->setDelegate(recorder);
  // The text view reports after each character with the whole text so far, so two characters give
  // two calls.
  UITestDriver::typeText(text, "好的");
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"textViewDidChange 好", "textViewDidChange 好的"}));
  text->resignFirstResponder();
  // Resigning makes textViewDidEnd the last logged call.
  EXPECT_EQ(recorder->calls.back(), "textViewDidEnd");
}

TEST_F(ControlsTest, SwitchFlipsOnTapAndSliderMovesWithinItsRange) {
  auto toggle = add(Switch::create(Rect{215, 8, 80, 30}));
  // The switch keeps a fixed size: the requested 80 by 30 shrinks to 79 by 27, while the origin
  // stays where it was.
  EXPECT_EQ(toggle->frame(), Rect(215, 8, 79, 27));
  int changes = 0;
  toggle->addAction([&] { ++changes; }, ControlEvent::ValueChanged);
  // setOn from code changes the state without sending ValueChanged, so the tap that follows flips
  // it from on to off and is the only change counted.
  toggle->setOn(true);
  EXPECT_EQ(changes, 0) << "code does not send events";
  UITestDriver::tap(toggle);
  EXPECT_FALSE(toggle->isOn());
  EXPECT_EQ(changes, 1);

  auto slider = add(Slider::create(Rect{100, 200, 200, 44}));
  std::vector<double> values;
  // This overload of addAction passes the sending Control, cast here to Slider to read its value.
  slider->addAction([&](Control& c) { values.push_back(static_cast<Slider&>(c).value()); },
                    ControlEvent::ValueChanged);
  UITestDriver::slide(slider, 0.25);
  // A slide to 3 lies outside the slider's range and is clamped to 1, so the recorded values are
  // 0.25 and then 1.
  UITestDriver::slide(slider, 3);
  EXPECT_EQ(values, (std::vector<double>{0.25, 1}));
}

TEST_F(ControlsTest, DisabledButtonSendsNothing) {
  auto button = add(Button::create(Rect{0, 0, 100, 40}));
  int taps = 0;
  button->addAction([&] { ++taps; }, ControlEvent::TouchUpInside);
  // A disabled button sends no TouchUpInside for a tap; enabling it again restores that.
  button->setEnabled(false);
  UITestDriver::tap(button);
  EXPECT_EQ(taps, 0);
  button->setEnabled(true);
  UITestDriver::tap(button);
  EXPECT_EQ(taps, 1);
}

TEST_F(ControlsTest, TappingWhatAViewShowsReachesTheViewHoldingItButNotOneCoveringIt) {
  auto button = add(Button::create(Rect{0, 0, 100, 40}));
  button->setTitle(std::string("登录"));
  int taps = 0;
  button->addAction([&] { ++taps; }, ControlEvent::TouchUpInside);
  // layoutIfNeeded gives the title label its place inside the button before the tests tap it.
  window->layoutIfNeeded();
  std::string why;
  // tryTap returns false and explains in why instead of throwing; tapContent taps where the
  // label's text is drawn, and that touch reaches the button holding it.
  EXPECT_FALSE(UITestDriver::tryTap(button->titleLabel(), &why)) << "the title takes no touch";
  UITestDriver::tapContent(button->titleLabel());
  EXPECT_EQ(taps, 1);

  auto label = add(Label::create(Rect{0, 100, 100, 40}));
  label->setText("盖住");
  // The button added later sits over the label, so a tap on the label's text would go to the
  // button; tryTapContent says so in why, and tapContent throws.
  add(Button::create(Rect{0, 100, 100, 40}));  // covers the label
  EXPECT_FALSE(UITestDriver::tryTapContent(label, &why));
  EXPECT_NE(why.find("would go to"), std::string::npos) << why;
  EXPECT_THROW(UITestDriver::tapContent(label), AssertionFailure);
}

TEST_F(ControlsTest, ButtonStatesFallBackToNormal) {
  auto button = add(Button::create(Rect{0, 0, 100, 40}));
  button->setTitle(std::string("下载中（0）"));
  button->setTitleColor(Color::blackColor());
  button->setTitleColor(Color::redColor(), ControlState::Disabled);
  EXPECT_EQ(button->titleLabel()->text(), "下载中（0）");
  button->setEnabled(false);
  // No Disabled title was set, so the disabled button's current title falls back to the Normal
  // one, while the Disabled colour applies.
  EXPECT_EQ(button->currentTitle(), "下载中（0）");
  EXPECT_EQ(button->titleLabel()->textColor(), Color::redColor());
  button->setEnabled(true);
  button->setSelected(true);
  // Selected has no colour of its own, so the Normal black is used.
  EXPECT_EQ(button->currentTitleColor(), Color::blackColor());
}

TEST_F(ControlsTest, PageControlStepsTowardsTheTappedSide) {
  auto dots = add(PageControl::create(Rect{60, 445, 200, 20}));
  dots->setNumberOfPages(7);
  int changes = 0;
  dots->addAction([&] { ++changes; }, ControlEvent::ValueChanged);
  // The control spans x 60 to 260, centre 160; a tap at 210 lies right of it and steps forward
  // from page 0 to 1, a tap at 65 lies left and steps back.
  UITestDriver::tapAt(*window, {210, 455});
  EXPECT_EQ(dots->currentPage(), 1);
  UITestDriver::tapAt(*window, {65, 455});
  EXPECT_EQ(dots->currentPage(), 0);
  UITestDriver::tapAt(*window, {65, 455});
  // On page 0 a tap on the left side changes nothing and sends no ValueChanged, so changes stays
  // at 2.
  EXPECT_EQ(dots->currentPage(), 0) << "no page before the first";
  EXPECT_EQ(changes, 2);
}

TEST_F(ControlsTest, PagingScrollViewEndsOnAPageAndTellsItsDelegate) {
  auto pages = add(ScrollView::create(Rect{0, 0, 320, 480}));
  pages->setContentSize({320 * 7, 480});
  pages->setPagingEnabled(true);
  pages->setDelegate(recorder);
  // With paging, the offset ends on a multiple of the 320-point page width: a scroll to 700 stops
  // at 640.
  UITestDriver::scrollTo(pages, {700, 0});
  EXPECT_EQ(pages->contentOffset(), (Point{640, 0}));
  UITestDriver::scrollTo(pages, {5000, 0});
  // The largest offset is the content width 2240 minus the view width 320, which is 1920, the
  // start of the seventh page.
  EXPECT_EQ(pages->contentOffset(), (Point{1920, 0})) << "clamped to the last page";
  // Each scrollTo logs one didScroll with the final offset, followed by didEndDecelerating.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"didScroll 640", "didEndDecelerating",
                                                       "didScroll 1920", "didEndDecelerating"}));
}

TEST_F(ControlsTest, AnimatedScrollEndsOnTheClock) {
  // The manual clock holds time still, so the scroll animation ends only when settle moves the
  // clock on.
  ScopedManualClock clock;
  auto pages = add(ScrollView::create(Rect{0, 0, 290, 200}));
  pages->setContentSize({580, 200});
  pages->setDelegate(recorder);
  // An animated setContentOffset reports didScroll at once with the target 290, but
  // didEndAnimation only after kScrollAnimationDuration has passed.
  pages->setContentOffset({290, 0}, true);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"didScroll 290"}));
  UITestDriver::settle(ScrollView::kScrollAnimationDuration);
  EXPECT_EQ(recorder->calls.back(), "didEndAnimation");
}

TEST_F(ControlsTest, TapGestureOnAViewRunsAndCancelsTheTouch) {
  auto header = add(View::create(Rect{0, 0, 320, 55}));
  auto label = Label::create(Rect{22, 0, 300, 55});
  header->addSubview(label);
  int taps = 0;
  // The handler checks that the recognizer belongs to the header and that the tap fell at the
  // header's middle height, 55 / 2 = 27.5.
  auto gesture = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
    ++taps;
    EXPECT_EQ(g.view(), header.get());
    EXPECT_EQ(g.locationInView(header.get()).y, 27.5);
  });
  header->addGestureRecognizer(gesture);
  // The tap at the header's centre lands on the label inside it, yet the header's recognizer still
  // fires.
  UITestDriver::tap(header);
  EXPECT_EQ(taps, 1);
}

TEST_F(ControlsTest, RecognizerOutlivingItsViewCanBeAttachedElsewhere) {
  auto gesture = std::make_shared<TapGestureRecognizer>();
  {
    // The page lives only inside this block; destroying it detaches the recognizer, whose view
    // becomes null.
    auto page = View::create(Rect{0, 44, 320, 212});
    page->addGestureRecognizer(gesture);
    EXPECT_EQ(gesture->view(), page.get());
  }
  EXPECT_EQ(gesture->view(), nullptr) << "the destroyed view let go of its recognizer";
  int taps = 0;
  // A recognizer made without a handler can be given one later with addAction.
  gesture->addAction([&](GestureRecognizer&) { ++taps; });
  auto other = add(View::create(Rect{0, 44, 320, 212}));
  other->addGestureRecognizer(gesture);
  EXPECT_EQ(gesture->view(), other.get());
  UITestDriver::tap(other);
  EXPECT_EQ(taps, 1);
}

TEST_F(ControlsTest, ControlsKeepTheirTapsFromAncestorGestures) {
  auto form = add(View::create(Rect{0, 0, 320, 480}));
  auto button = Button::create(Rect{30, 180, 260, 45});
  form->addSubview(button);
  int background = 0, pressed = 0;
  auto gesture = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++background; });
  form->addGestureRecognizer(gesture);
  button->addAction([&] { ++pressed; }, ControlEvent::TouchUpInside);
  // A tap on the button goes to the button alone; the recognizer on its ancestor stays silent,
  // while a tap at 10,10 on bare form does fire it.
  UITestDriver::tap(button);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(background, 0);
  UITestDriver::tapAt(*window, {10, 10});
  EXPECT_EQ(background, 1);
}

TEST_F(ControlsTest, GestureThatLetsTouchesThroughStillLetsTheControlAct) {
  auto slider = add(Slider::create(Rect{165, 0, 167, 44}));
  int taps = 0, downs = 0;
  auto gesture = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
  // With cancelsTouchesInView false, both the recognizer and the slider's own TouchUpInside fire
  // for one tap.
  gesture->setCancelsTouchesInView(false);
  slider->addGestureRecognizer(gesture);
  slider->addAction([&] { ++downs; }, ControlEvent::TouchUpInside);
  UITestDriver::tap(slider);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(downs, 1);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Unlike a button, a text field's tap does fire the ancestor's recognizer; by default the
// recognizer cancels the field's touch, so the field does not start editing.
TEST_F(ControlsTest, BackgroundTapGestureReachesTextFieldsUnlessItCancelsTheirTouches) {
  auto form = add(View::create(Rect{0, 0, 320, 480}));
  auto field = TextField::create(Rect{30, 45, 260, 35});
  form->addSubview(field);
  int background = 0;
  auto gesture = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) {
    ++background;
    form->endEditing(true);
  });
  form->addGestureRecognizer(gesture);
  UITestDriver::tap(field);
  EXPECT_EQ(background, 1);
  EXPECT_FALSE(field->isFirstResponder()) << "the recognizer cancelled the field's touch";
  // Once touches pass through, the field still takes first responder after the handler's
  // endEditing has run, so it is left editing.
  gesture->setCancelsTouchesInView(false);
  UITestDriver::tap(field);
  EXPECT_EQ(background, 2);
  EXPECT_TRUE(field->isFirstResponder()) << "a recognizer that lets touches through";
}

}  // namespace
}  // namespace platform
