/*
 * Drives the screens as a person would. check decides whether a view can be touched, applying the
 * alert, window, visibility, hit-test and keyboard rules a real touch meets, and returns the point
 * to touch. The tap calls then hand that point to Window::deliverTap on the view's root.
 * underKeyboard and keyboardTop place the keyboard for whatever text input is first responder.
 * Each throwing call wraps its try form or check, turning the failure reason into
 * AssertionFailure.
 */
#include "platform/ui/UITestDriver.h"

#include "platform/foundation/Assert.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/OnScreenKeyboard.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// Returns the topmost superview: the window for ordinary content, or the alert view itself for a
// view inside an alert.
View* rootOf(View* view) {
  while (view->superviewPointer()) view = view->superviewPointer();
  return view;
}

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool UITestDriver::check(const std::shared_ptr<View>& view, Point* point, std::string* why,
                         bool holderMayTakeIt) {
  if (!view) return fail(why, "tap on a null view");
  View* root = rootOf(view.get());
  auto alert = AlertView::topAlert();
  bool inAlert = alert && root == alert.get();
  // A view inside an alert that is shown but not on top is covered by the top alert.
  for (const auto& other : AlertView::visibleAlerts()) {
    if (other.get() == root && other != alert) {
      return fail(why, "tap on " + view->description() + ": its alert is covered by the alert \"" +
                           alert->title().value_or("") + "\"");
    }
  }
  // A view outside any alert needs a shown window and no alert on screen, since the alert would
  // get the touch.
  if (!inAlert) {
    Window* window = view->window();
    if (!window) return fail(why, "tap on " + view->description() + ": it is not in a window");
    if (window->isHidden())
      return fail(why, "tap on " + view->description() + ": its window is hidden");
    if (alert) {
      return fail(why, "tap on " + view->description() + ": the alert \"" +
                           alert->title().value_or("") + "/" + alert->message().value_or("") +
                           "\" is on screen and would get the touch");
    }
  }
  // Walks from the view up to the root, stopping at a root window, whose hidden flag was checked
  // above. Any view on the way that is hidden, or has alpha below 0.01, makes the view
  // unreachable.
  for (View* v = view.get(); v; v = v->superviewPointer()) {
    if (v == root && dynamic_cast<Window*>(v)) break;
    if (v->isHidden() || v->alpha() < 0.01) {
      return fail(why, "tap on " + view->description() + ": " +
                           (v == view.get() ? std::string("it") : v->description()) + " is hidden");
    }
  }
  // Lays out first so the centre and the hit test use current frames.
  root->layoutIfNeeded();
  Rect b = view->bounds();
  Point p = view->convertPointToWindow(b.center());
  auto hit = root->hitTest(root->convertPointFromWindow(p));
  if (!hit) {
    return fail(why, "tap on " + view->description() + " at " + toString(p) +
                         ": nothing there takes touches");
  }
  // For tapContent, a hit on an ancestor of the view also counts, such as the button around a
  // title.
  const bool holderTakesIt = holderMayTakeIt && view->isDescendantOfView(hit.get());
  if (!hit->isDescendantOfView(view.get()) && !holderTakesIt) {
    return fail(why, "tap on " + view->description() + " at " + toString(p) +
                         ": the touch would go to " + hit->description());
  }
  // Alerts are drawn above the keyboard, so only views outside alerts are checked against it.
  if (!inAlert && underKeyboard(*view->window(), p)) {
    // A person taps the part the keyboard leaves in sight, when there is one.
    const Rect frame = view->convertRectToView(b, nullptr);
    const std::optional<double> top = keyboardTop(*view->window());
    // The fallback point is midway between the view's top and the keyboard's top: a view starting
    // at y 240 with the keyboard top at 264 is tapped at 252. It counts only if the view starts
    // more than a point above the keyboard and that point still hit-tests to the view or, for
    // tapContent, its holder. In landscape keyboardTop is empty, so any covered view fails.
    const Point visible{p.x, top ? (frame.minY() + *top) / 2 : p.y};
    auto there = root->hitTest(root->convertPointFromWindow(visible));
    const bool seen = top && frame.minY() < *top - 1 && there &&
                      (there->isDescendantOfView(view.get()) ||
                       (holderMayTakeIt && view->isDescendantOfView(there.get())));
    if (!seen) {
      return fail(
          why, "tap on " + view->description() + " at " + toString(p) + ": the keyboard covers it");
    }
    p = visible;
  }
  *point = p;
  return true;
}

bool UITestDriver::underKeyboard(const Window& window, Point point) {
  // The keyboard is up while a text input of this window is edited; it takes the lower part of
  // the screen as the phone is held.
  auto input = std::dynamic_pointer_cast<View>(Responder::currentFirstResponder());
  // The keyboard exists only when the first responder is a view in this very window.
  if (!input || input->window() != &window) return false;
  const Screen& screen = Screen::mainScreen();
  const double height = isLandscape(screen.statusBarOrientation())
                            ? OnScreenKeyboard::kLandscapeHeight
                            : OnScreenKeyboard::kPortraitHeight;
  const Point onScreen{point.x + window.frame().origin.x, point.y + window.frame().origin.y};
  // The comparison is done in interface coordinates, so the keyboard follows the bottom of the
  // screen as it is held. In a 480-point-high portrait interface, y from 264 down counts as
  // covered.
  return screen.interfacePointFromScreen(onScreen).y >= screen.interfaceSize().height - height;
}

std::optional<double> UITestDriver::keyboardTop(const Window& window) {
  // Upright, the window's y runs as the interface's; turned, no part of a view is looked for.
  const Screen& screen = Screen::mainScreen();
  if (isLandscape(screen.statusBarOrientation())) return std::nullopt;
  // For example, an interface 480 high and a window at y 0 give a top of 264 in window points.
  return screen.interfaceSize().height - OnScreenKeyboard::kPortraitHeight -
         window.frame().origin.y;
}

bool UITestDriver::tryTap(const std::shared_ptr<View>& view, std::string* why) {
  assertMainThread("UITestDriver::tryTap");
  Point p;
  if (!check(view, &p, why)) return false;
  // Delivers to the root found by check, so a view inside an alert is touched through that alert
  // rather than through its window.
  auto root = std::static_pointer_cast<View>(rootOf(view.get())->shared_from_this());
  Window::deliverTap(root, p);
  return true;
}

bool UITestDriver::tryTapContent(const std::shared_ptr<View>& view, std::string* why) {
  assertMainThread("UITestDriver::tryTapContent");
  Point p;
  if (!check(view, &p, why, true)) return false;
  auto root = std::static_pointer_cast<View>(rootOf(view.get())->shared_from_this());
  Window::deliverTap(root, p);
  return true;
}

void UITestDriver::tapContent(const std::shared_ptr<View>& view) {
  assertMainThread("UITestDriver::tapContent");
  std::string why;
  if (!tryTapContent(view, &why)) throw AssertionFailure(why);
}

void UITestDriver::tap(const std::shared_ptr<View>& view) {
  assertMainThread("UITestDriver::tap");
  std::string why;
  if (!tryTap(view, &why)) throw AssertionFailure(why);
}

std::shared_ptr<View> UITestDriver::tapAt(Window& window, Point point) {
  assertMainThread("UITestDriver::tapAt");
  Point onScreen = Screen::mainScreen().screenPointFromInterface(point);
  // A shown alert takes the tap in place of the window.
  if (auto alert = AlertView::topAlert()) return Window::deliverTap(alert, onScreen);
  return window.sendTap(onScreen);
}

void UITestDriver::typeText(const std::shared_ptr<View>& input, const std::string& text) {
  assertMainThread("UITestDriver::typeText");
  if (auto field = std::dynamic_pointer_cast<TextField>(input)) {
    // The tap goes through tap's checks, so an input that cannot be reached, such as one under
    // another field's keyboard, throws here.
    if (!field->isFirstResponder()) tap(field);
    assertThat(field->isFirstResponder(), "typeText: " + field->description() + " is not editing");
    field->insertText(text);
    return;
  }
  if (auto textView = std::dynamic_pointer_cast<TextView>(input)) {
    if (!textView->isFirstResponder()) tap(textView);
    assertThat(textView->isFirstResponder(),
               "typeText: " + textView->description() + " is not editing");
    textView->insertText(text);
    return;
  }
  throw AssertionFailure("typeText: " + (input ? input->description() : std::string("null")) +
                         " takes no text");
}

void UITestDriver::pressReturn(const std::shared_ptr<TextField>& field) {
  assertMainThread("UITestDriver::pressReturn");
  assertThat(field && field->isFirstResponder(), "pressReturn: the field is not editing");
  field->pressReturn();
}

void UITestDriver::selectRow(const std::shared_ptr<TableView>& table, const IndexPath& path) {
  assertMainThread("UITestDriver::selectRow");
  assertThat(table != nullptr, "selectRow on a null table");
  // The path is range-checked first, so a bad section or row fails with its own message.
  assertThat(path.section >= 0 && path.section < table->numberOfSections() && path.row >= 0 &&
                 path.row < table->numberOfRowsInSection(path.section),
             "selectRow: the table has no row " + path.description());
  // Scrolling without animation realises the row's cell at once, so it can be fetched and tapped.
  table->scrollToRowAtIndexPath(path, TableViewScrollPosition::None, false);
  auto cell = table->cellForRowAtIndexPath(path);
  assertThat(cell != nullptr, "selectRow: row " + path.description() + " was not realised");
  tap(cell);
}

std::shared_ptr<AlertView> UITestDriver::topAlert() { return AlertView::topAlert(); }

void UITestDriver::answerAlert(int buttonIndex) {
  assertMainThread("UITestDriver::answerAlert");
  auto alert = AlertView::topAlert();
  assertThat(alert != nullptr, "answerAlert: no alert is on screen");
  alert->answer(buttonIndex);
}

void UITestDriver::slide(const std::shared_ptr<Slider>& slider, double value) {
  assertMainThread("UITestDriver::slide");
  Point p;
  std::string why;
  // Only reachability is checked; the point is unused and the value is set on the slider directly.
  if (!check(slider, &p, &why)) throw AssertionFailure("slide: " + why);
  slider->userSlide(value);
}

void UITestDriver::scrollTo(const std::shared_ptr<ScrollView>& scrollView, Point offset) {
  assertMainThread("UITestDriver::scrollTo");
  Point p;
  std::string why;
  if (!check(scrollView, &p, &why)) throw AssertionFailure("scrollTo: " + why);
  scrollView->userScroll(offset);
  // Lays out right away so views exposed by the new offset are placed before the next check.
  scrollView->layoutIfNeeded();
}

void UITestDriver::settle(double s) { RunLoop::main()->runFor(seconds(s)); }

void UITestDriver::rotate(DeviceOrientation orientation) {
  assertMainThread("UITestDriver::rotate");
  Device::currentDevice().setOrientation(orientation);
}

void UITestDriver::reset() {
  assertMainThread("UITestDriver::reset");
  // Resigning takes the keyboard away, since underKeyboard and snapshots key on the current first
  // responder.
  if (auto responder = Responder::currentFirstResponder()) responder->resignFirstResponder();
  Application::reset();
  Screen::mainScreen().resetOrientation();
  Device::currentDevice().resetOrientation();
}

}  // namespace platform
