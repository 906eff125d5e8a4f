/*
 * A view laid over a parent that draws a rounded box holding an optional indicator (spinner, round
 * progress view, custom view or nothing), a label and a details label, all centred and shifted by
 * the x and y offsets. Showing can be held back by a grace time and hiding by a minimum show time;
 * both use one-shot timers that hold the HUD only weakly, and every hide ends in done(), which
 * tells the delegate, runs the completion block once and may remove the HUD from its superview.
 * Tasks run on a detached thread or a dispatch queue, and then cleanUp runs on the main thread to
 * clear the task flag and hide. Property setters may be called from any thread: values go into
 * guarded fields and the key path is sent to the main thread, where updateUIForKeypath updates
 * labels or indicators and asks for a new layout and display. Orientation notifications either
 * resize the HUD to its parent or, when its parent is a window, rotate it.
 */
#include "widgets/ProgressHUD.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/UINotifications.h"
#include "platform/ui/Window.h"
#include "widgets/RoundProgressView.h"

using platform::AffineTransform;
using platform::Color;
using platform::Font;
using platform::Rect;
using platform::Size;
using platform::View;

namespace {

// The bounds a HUD made over `view` covers; a null view is a programming error.
Rect coveredBounds(const std::shared_ptr<View>& view) {
  if (!view) throw platform::AssertionFailure(ProgressHUD::kNilViewReason);
  return view->bounds();
}

// The platform's default length of a view animation.
constexpr double kDefaultAnimationDuration = 0.2;

}  // namespace

// The view's bounds become the frame, and a null view throws before the frame constructor runs;
// the HUD is not added to the view here.
ProgressHUD::ProgressHUD(const std::shared_ptr<View>& view) : ProgressHUD(coveredBounds(view)) {}

ProgressHUD::ProgressHUD(const Rect& frame) : View(frame) {
  // layoutSubviews sets the frame to the parent's bounds anyway; these flexible margins cover the
  // time between layouts.
  setAutoresizingMask(
      platform::Autoresizing::FlexibleLeftMargin | platform::Autoresizing::FlexibleRightMargin |
      platform::Autoresizing::FlexibleTopMargin | platform::Autoresizing::FlexibleBottomMargin);
  setOpaque(false);
  setBackgroundColor(Color::clearColor());
  // Starts fully transparent; only showUsingAnimation raises alpha to 1.
  setAlpha(0);
  // The labels are added before the indicator, so the indicator comes after them among the
  // subviews.
  setupLabels();
  updateIndicators();
  registerForNotifications();
}

ProgressHUD::~ProgressHUD() {
  // The timers hold only weak pointers, so invalidating them just keeps them from firing after the
  // HUD is gone.
  unregisterFromNotifications();
  if (_graceTimer) _graceTimer->invalidate();
  if (_minShowTimer) _minShowTimer->invalidate();
}

// --- Class operations ---

std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(const std::shared_ptr<View>& view,
                                                         bool animated) {
  auto hud = create(view);
  // A null view fails inside create before this line is reached.
  view->addSubview(hud);
  hud->show(animated);
  return hud;
}

std::shared_ptr<ProgressHUD> ProgressHUD::HUDForView(const View& view) {
  const auto& subviews = view.subviews();
  // Goes from last to first, so the frontmost HUD is found; returns null when the view has none.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(*it)) return hud;
  }
  return nullptr;
}

// Returned back to front, in subview order.
std::vector<std::shared_ptr<ProgressHUD>> ProgressHUD::allHUDsForView(const View& view) {
  std::vector<std::shared_ptr<ProgressHUD>> huds;
  for (const auto& sub : view.subviews()) {
    if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(sub)) huds.push_back(hud);
  }
  return huds;
}

bool ProgressHUD::hideHUDForView(const View& view, bool animated) {
  auto hud = HUDForView(view);
  if (!hud) return false;
  // Removal happens in done(), after the hide animation or the minimum show time has run.
  hud->setRemoveFromSuperViewOnHide(true);
  hud->hide(animated);
  return true;
}

// Returns how many HUDs were hidden; zero when the view holds none.
std::size_t ProgressHUD::hideAllHUDsForView(const View& view, bool animated) {
  auto huds = allHUDsForView(view);
  for (const auto& hud : huds) {
    hud->setRemoveFromSuperViewOnHide(true);
    hud->hide(animated);
  }
  return huds.size();
}

std::shared_ptr<ProgressHUD> ProgressHUD::reusableHUDForView(const std::shared_ptr<View>& view) {
  platform::assertMainThread("ProgressHUD::reusableHUDForView");
  if (!view) throw platform::AssertionFailure(kNilViewReason);
  auto hud = HUDForView(*view);
  if (!hud) hud = create(view);
  view->addSubview(hud);  // added, or brought to the front
  // Only unhides the view; show is not called, so alpha stays where the last show or hide left it.
  hud->setHidden(false);
  return hud;
}

// --- Showing and hiding ---

platform::Date ProgressHUD::now() const { return platform::Clock::shared()->now(); }

void ProgressHUD::show(bool animated) {
  platform::assertMainThread("ProgressHUD::show");
  // Stored so the grace, minimum-show and clean-up paths later use the same animation choice.
  useAnimation = animated;
  if (_graceTime > 0) {
    // The timer holds only a weak pointer, so a HUD dropped during the grace time simply never
    // shows; a repeated show restarts the wait.
    std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    if (_graceTimer) _graceTimer->invalidate();
    _graceTimer =
        platform::Timer::scheduled(platform::seconds(_graceTime), false, [weak](platform::Timer&) {
          if (auto hud = weak.lock()) hud->handleGraceTimer();
        });
    return;
  }
  setNeedsDisplay();
  showUsingAnimation(useAnimation);
}

void ProgressHUD::handleGraceTimer() {
  // A task that ended within the grace time leaves the HUD unseen.
  if (!_taskInProgress) return;
  setNeedsDisplay();
  showUsingAnimation(useAnimation);
}

void ProgressHUD::hide(bool animated) {
  platform::assertMainThread("ProgressHUD::hide");
  useAnimation = animated;
  // Without a start time (never shown, or still in its grace time) the hide goes ahead at once.
  // With _minShowTime 1.0 and a show that started 0.3 s ago, the timer waits the remaining 0.7 s.
  if (_minShowTime > 0 && _showStarted) {
    double elapsed = platform::toSeconds(now() - *_showStarted);
    if (elapsed < _minShowTime) {
      std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
      if (_minShowTimer) _minShowTimer->invalidate();
      _minShowTimer = platform::Timer::scheduled(platform::seconds(_minShowTime - elapsed), false,
                                                 [weak](platform::Timer&) {
                                                   if (auto hud = weak.lock())
                                                     hud->handleMinShowTimer();
                                                 });
      return;
    }
  }
  hideUsingAnimation(useAnimation);
}

void ProgressHUD::hide(bool animated, double delay) {
  platform::assertMainThread("ProgressHUD::hide");
  std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
  // If the HUD is gone when the delay ends, nothing happens; otherwise the minimum show time still
  // applies through hide.
  platform::RunLoop::main()->performAfter(platform::seconds(delay), [weak, animated] {
    if (auto hud = weak.lock()) hud->hideDelayed(animated);
  });
}

void ProgressHUD::hideDelayed(bool animated) { hide(animated); }

// Uses useAnimation as it is when the timer fires, which a later show or hide call may have
// changed.
void ProgressHUD::handleMinShowTimer() { hideUsingAnimation(useAnimation); }

void ProgressHUD::showUsingAnimation(bool animated) {
  if (animated && _animationType == kAnimationZoom) {
    // Zoom starts at 1.5x and reverse zoom at 0.5x, both composed with the current rotation, and
    // they animate back to the plain rotation.
    setTransform(rotationTransform.concat(AffineTransform::scale(1.5, 1.5)));
  } else if (animated && _animationType == kAnimationZoomReverse) {
    setTransform(rotationTransform.concat(AffineTransform::scale(0.5, 0.5)));
  }
  // The minimum show time is measured from this moment.
  _showStarted = now();
  if (!animated) {
    setAlpha(1);
    return;
  }
  View::animate(kAnimationDuration, [this] {
    setAlpha(1);
    if (_animationType == kAnimationZoom || _animationType == kAnimationZoomReverse) {
      setTransform(rotationTransform);
    }
  });
}

void ProgressHUD::hideUsingAnimation(bool animated) {
  // An animated fade needs a start time; otherwise the HUD drops to alpha 0 and done runs right
  // away.
  if (animated && _showStarted) {
    std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    View::animate(
        kAnimationDuration,
        [this] {
          if (_animationType == kAnimationZoom) {
            setTransform(rotationTransform.concat(AffineTransform::scale(0.5, 0.5)));
          } else if (_animationType == kAnimationZoomReverse) {
            setTransform(rotationTransform.concat(AffineTransform::scale(1.5, 1.5)));
          }
          setAlpha(0.02);
        },
        [weak](bool finished) {
          // Held weakly: if the HUD is released during the fade, done is never called.
          if (auto hud = weak.lock()) hud->animationFinished(finished);
        });
  } else {
    setAlpha(0);
    done();
  }
  // Cleared at once, so a hide that arrives while the fade runs finds no start time and runs done
  // immediately.
  _showStarted.reset();
}

void ProgressHUD::animationFinished(bool) { done(); }

void ProgressHUD::done() {
  auto keep = shared_from_this();  // leaving the superview may drop the last owner
  setAlpha(0);
  // Order: delegate, then completion, then removal. Exchanging the block leaves it empty, so each
  // completion runs at most once.
  if (auto d = delegate()) d->hudWasHidden(*this);
  if (auto completion = std::exchange(_completionBlock, nullptr)) completion();
  if (_removeFromSuperViewOnHide) removeFromSuperview();
}

// --- Tasks ---

void ProgressHUD::showWhileExecuting(std::function<void()> method, bool animated) {
  platform::assertMainThread("ProgressHUD::showWhileExecuting");
  // Kept until cleanUp; launchExecution runs it on the new thread.
  methodForExecution = std::move(method);
  _taskInProgress = true;
  auto self = std::static_pointer_cast<ProgressHUD>(shared_from_this());
  // The thread ends on its own; the HUD stays alive until its clean-up has run on the main
  // thread, which touches the task again only then.
  platform::Thread::start("ProgressHUD", [self] {
    self->launchExecution();
    // The main-thread hop makes sure the hide in cleanUp never runs on the worker thread.
    platform::RunLoop::main()->perform([self] { self->cleanUp(); });
  })->detach();
  // With a grace time, a task that ends before the timer fires clears _taskInProgress first, so
  // the HUD never appears.
  show(animated);
}

void ProgressHUD::launchExecution() {
  if (methodForExecution) methodForExecution();
}

void ProgressHUD::showAnimated(bool animated, std::function<void()> block) {
  // Defaults to the global queue with no completion.
  showAnimated(animated, std::move(block), platform::dispatch::Queue::global(), nullptr);
}

void ProgressHUD::showAnimated(bool animated, std::function<void()> block,
                               std::function<void()> completion) {
  showAnimated(animated, std::move(block), platform::dispatch::Queue::global(),
               std::move(completion));
}

void ProgressHUD::showAnimated(bool animated, std::function<void()> block,
                               std::shared_ptr<platform::dispatch::Queue> queue) {
  showAnimated(animated, std::move(block), std::move(queue), nullptr);
}

void ProgressHUD::showAnimated(bool animated, std::function<void()> block,
                               std::shared_ptr<platform::dispatch::Queue> queue,
                               std::function<void()> completion) {
  platform::assertMainThread("ProgressHUD::showAnimated");
  _taskInProgress = true;
  // Runs in done(), when the hide has finished, not when the block returns.
  _completionBlock = std::move(completion);
  auto self = std::static_pointer_cast<ProgressHUD>(shared_from_this());
  // A null queue falls back to the global queue.
  if (!queue) queue = platform::dispatch::Queue::global();
  queue->async([self, block = std::move(block)] {
    if (block) block();
    // Hides on the main queue after the block has returned.
    platform::dispatch::Queue::main()->async([self] { self->cleanUp(); });
  });
  show(animated);
}

void ProgressHUD::cleanUp() {
  _taskInProgress = false;
  // The indicator view stays where it is; only the reference goes.
  _indicator.reset();
  methodForExecution = nullptr;
  // Hides with the animation choice of the last show or hide call.
  hide(useAnimation);
}

// --- Views ---

void ProgressHUD::setupLabels() {
  for (auto* made : {&label, &detailsLabel}) {
    *made = platform::Label::create(bounds());
    (*made)->setAdjustsFontSizeToFitWidth(false);
    (*made)->setTextAlignment(platform::TextAlignment::Center);
    (*made)->setOpaque(false);
    (*made)->setBackgroundColor(Color::clearColor());
    (*made)->setTextColor(Color::whiteColor());
    addSubview(*made);
  }
  label->setFont(_labelFont.get());
  // An absent text becomes empty, and layoutSubviews gives an empty label zero size.
  label->setText(_labelText.get().value_or(""));
  detailsLabel->setFont(_detailsLabelFont.get());
  detailsLabel->setText(_detailsLabelText.get().value_or(""));
  // No line limit: the details text wraps inside the size layoutSubviews measures for it.
  detailsLabel->setNumberOfLines(0);
}

void ProgressHUD::updateIndicators() {
  int mode = _mode.get();
  std::shared_ptr<View> custom = _customView.get();
  // The old indicator leaves the view before the new one takes its place; a null indicator leaves
  // none.
  auto replaceWith = [this](std::shared_ptr<View> indicator) {
    if (_indicator) _indicator->removeFromSuperview();
    _indicator = std::move(indicator);
    if (_indicator) addSubview(_indicator);
  };
  switch (mode) {
    case kModeIndeterminate:
      // An existing spinner is kept; a new one starts animating before it is added.
      if (!std::dynamic_pointer_cast<platform::ActivityIndicatorView>(_indicator)) {
        auto spinner =
            platform::ActivityIndicatorView::create(platform::ActivityIndicatorStyle::WhiteLarge);
        spinner->startAnimating();
        replaceWith(spinner);
      }
      break;
    case kModeDeterminate:
    case kModeAnnularDeterminate:
      if (!std::dynamic_pointer_cast<RoundProgressView>(_indicator)) {
        replaceWith(RoundProgressView::create());
      }
      // Only ever switched on: a ring stays a ring when the mode goes back to the pie.
      if (mode == kModeAnnularDeterminate) {
        std::static_pointer_cast<RoundProgressView>(_indicator)->setAnnular(true);
      }
      break;
    case kModeCustomView:
      // A null custom view removes the current indicator and shows none.
      if (_indicator != custom) replaceWith(custom);
      break;
    case kModeText:
      replaceWith(nullptr);
      break;
    // Unknown modes leave the indicator as it is.
    default:
      break;
  }
}

void ProgressHUD::layoutSubviews() {
  if (auto parent = superview()) setFrame(parent->bounds());
  Rect b = bounds();
  double W = b.width(), H = b.height();
  // Content may span the width less two margins on each side.
  double maxWidth = W - 4 * _margin;

  Size indicatorSize = _indicator ? _indicator->bounds().size : Size{};
  indicatorSize.width = std::min(indicatorSize.width, maxWidth);
  Size labelSize = label->text().empty()
                       ? Size{}
                       : platform::TextMeasurer::sizeOfLine(label->text(), label->font());
  labelSize.width = std::min(labelSize.width, maxWidth);

  double totalWidth = std::max(indicatorSize.width, labelSize.width);
  double totalHeight = indicatorSize.height + labelSize.height;
  // Padding goes only between pieces that are both present. For example, a 37×37 spinner and a
  // 100×20 label with margin 20 end at width max(37,100)+40 = 140 and height 37+20+kPadding+40.
  if (indicatorSize.height > 0 && labelSize.height > 0) totalHeight += kPadding;

  // The height left for the details text; when nothing is left, the details label gets zero size.
  double remaining = H - totalHeight - kPadding - 4 * _margin;
  Size detailsSize;
  if (!detailsLabel->text().empty() && remaining > 0) {
    detailsSize =
        platform::TextMeasurer::sizeOfText(detailsLabel->text(), detailsLabel->font(),
                                           {maxWidth, remaining}, detailsLabel->lineBreakMode());
  }
  totalWidth = std::max(totalWidth, detailsSize.width);
  totalHeight += detailsSize.height;
  bool above = indicatorSize.height > 0 || labelSize.height > 0;
  if (detailsSize.height > 0 && above) totalHeight += kPadding;
  totalHeight += 2 * _margin;

  // Vertical centring of the whole block, then moved past the top margin and shifted by _yOffset.
  double y = std::round((H - totalHeight) / 2) + _margin + _yOffset;
  auto place = [&](View& view, Size size) {
    // Each piece is centred on its own width.
    double x = std::round((W - size.width) / 2) + _xOffset;
    view.setFrame({x, y, size.width, size.height});
  };
  if (_indicator) place(*_indicator, indicatorSize);
  y += indicatorSize.height;
  if (labelSize.height > 0 && indicatorSize.height > 0) y += kPadding;
  place(*label, labelSize);
  y += labelSize.height;
  if (detailsSize.height > 0 && above) y += kPadding;
  // Placed even when its size is zero.
  place(*detailsLabel, detailsSize);

  totalWidth += 2 * _margin;
  if (_square) {
    double side = std::max(totalWidth, totalHeight);
    // Each side grows to the larger one only where that still fits inside the bounds less two
    // margins; e.g. 140×101 becomes 140×140 when H is at least 180.
    if (side <= W - 2 * _margin) totalWidth = side;
    if (side <= H - 2 * _margin) totalHeight = side;
  }
  // The minimum size applies last; drawRect draws the box at this size.
  _size = {std::max(totalWidth, _minSize.width), std::max(totalHeight, _minSize.height)};
}

void ProgressHUD::drawRect(platform::GraphicsContext& context, const Rect&) {
  Rect b = bounds();
  context.save();
  // The gradient would otherwise paint the whole window.
  context.clipToRect(b);
  if (_dimBackground) {
    // Clear at the centre, fading to 75% black at a radius equal to the shorter side.
    context.drawRadialGradient(b.center(), 0, std::min(b.width(), b.height()),
                               Color::blackColor().withAlpha(0),
                               Color::blackColor().withAlpha(0.75));
  }
  // Without a set colour, black at _opacity.
  context.setFillColor(_color.value_or(Color::white(0, _opacity)));
  // Centred with the same offsets as the content placed by layoutSubviews, with corner radius 10.
  Rect box{std::round((b.width() - _size.width) / 2) + _xOffset,
           std::round((b.height() - _size.height) / 2) + _yOffset, _size.width, _size.height};
  context.fillRoundedRect(box, 10);
  context.restore();
}

// --- Properties set from any thread ---

int ProgressHUD::mode() const { return _mode.get(); }

void ProgressHUD::setMode(int mode) {
  // Stored under the guard first, so the main-thread update reads the latest value.
  _mode.set(mode);
  observeValueForKeyPath("mode");
}

std::shared_ptr<View> ProgressHUD::customView() const { return _customView.get(); }

void ProgressHUD::setCustomView(std::shared_ptr<View> view) {
  _customView.set(std::move(view));
  observeValueForKeyPath("customView");
}

std::optional<std::string> ProgressHUD::labelText() const { return _labelText.get(); }

void ProgressHUD::setLabelText(std::optional<std::string> text) {
  _labelText.set(std::move(text));
  observeValueForKeyPath("labelText");
}

std::optional<std::string> ProgressHUD::detailsLabelText() const { return _detailsLabelText.get(); }

void ProgressHUD::setDetailsLabelText(std::optional<std::string> text) {
  _detailsLabelText.set(std::move(text));
  observeValueForKeyPath("detailsLabelText");
}

Font ProgressHUD::labelFont() const { return _labelFont.get(); }

void ProgressHUD::setLabelFont(const Font& font) {
  _labelFont.set(font);
  observeValueForKeyPath("labelFont");
}

Font ProgressHUD::detailsLabelFont() const { return _detailsLabelFont.get(); }

void ProgressHUD::setDetailsLabelFont(const Font& font) {
  _detailsLabelFont.set(font);
  observeValueForKeyPath("detailsLabelFont");
}

double ProgressHUD::progress() const { return _progress.get(); }

void ProgressHUD::setProgress(double progress) {
  _progress.set(progress);
  observeValueForKeyPath("progress");
}

void ProgressHUD::observeValueForKeyPath(const std::string& keyPath) {
  // On the main thread the UI updates at once; from any other thread the update is posted to the
  // main run loop.
  if (platform::RunLoop::isMainThread()) return updateUIForKeypath(keyPath);
  // When nothing owns the HUD at this moment, the posted update finds no HUD and is dropped.
  std::weak_ptr<ProgressHUD> weak = std::static_pointer_cast<ProgressHUD>(weak_from_this().lock());
  platform::RunLoop::main()->perform([weak, keyPath] {
    if (auto hud = weak.lock()) hud->updateUIForKeypath(keyPath);
  });
}

void ProgressHUD::updateUIForKeypath(const std::string& keyPath) {
  // Progress only reaches a round progress view and needs no new layout; with any other indicator
  // it is stored but not shown.
  if (keyPath == "progress") {
    if (auto round = std::dynamic_pointer_cast<RoundProgressView>(_indicator)) {
      round->setProgress(progress());
    }
    return;
  }
  if (keyPath == "mode" || keyPath == "customView") {
    updateIndicators();
  } else {
    if (keyPath == "labelText") label->setText(_labelText.get().value_or(""));
    if (keyPath == "labelFont") label->setFont(_labelFont.get());
    if (keyPath == "detailsLabelText") detailsLabel->setText(_detailsLabelText.get().value_or(""));
    if (keyPath == "detailsLabelFont") detailsLabel->setFont(_detailsLabelFont.get());
  }
  // Every key but progress, including unknown ones, leads to a new layout and redraw.
  setNeedsLayout();
  setNeedsDisplay();
}

// --- Orientation ---

void ProgressHUD::registerForNotifications() {
  // The token goes with the HUD, so the observer never outlives it.
  orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDeviceOrientationDidChangeNotification,
      [this](const platform::Notification&) { deviceOrientationDidChange(); });
}

// Releasing the token ends the observation.
void ProgressHUD::unregisterFromNotifications() { orientationObserver_.reset(); }

void ProgressHUD::deviceOrientationDidChange() {
  View* parent = superviewPointer();
  if (!parent) return;
  // Inside a window the HUD rotates itself; under any other parent it just takes the parent's
  // bounds.
  if (dynamic_cast<platform::Window*>(parent)) {
    setTransformForCurrentOrientation(true);
  } else {
    setBounds(parent->bounds());
    setNeedsDisplay();
  }
}

void ProgressHUD::didMoveToSuperview() {
  // Entering a window applies the current orientation without animation.
  if (dynamic_cast<platform::Window*>(superviewPointer())) setTransformForCurrentOrientation(false);
}

void ProgressHUD::setTransformForCurrentOrientation(bool animated) {
  if (View* parent = superviewPointer()) {
    setBounds(parent->bounds());
    setNeedsDisplay();
  }
  auto orientation = platform::Screen::mainScreen().statusBarOrientation();
  double angle = platform::interfaceRotation(orientation);
  if (platform::isLandscape(orientation)) {
    Rect b = bounds();
    // In landscape the bounds swap width and height, so after the rotation the HUD fills the
    // screen the right way round.
    setBounds({0, 0, b.height(), b.width()});
  }
  // Saved so the zoom transforms in show and hide are composed with the current rotation.
  rotationTransform = AffineTransform::rotation(angle);
  if (animated) {
    View::animate(kDefaultAnimationDuration, [this] { setTransform(rotationTransform); });
  } else {
    setTransform(rotationTransform);
  }
}
