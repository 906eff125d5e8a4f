/*
 * Implements the window. It starts hidden and registers with the application when first shown,
 * keeping its root controller's view as its lowest subview. updateInterfaceOrientation picks the
 * status bar orientation from the top presented controller and the device, then layoutRootViews
 * turns and sizes each presented view to match. Taps are hit-tested from a root and routed to a
 * gesture recognizer or the hit view. renderToSurface draws the window, keyboard, alerts and
 * status bar upright as the phone is held.
 */
#include "platform/ui/Window.h"

#include <cairo.h>

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/OnScreenKeyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/ViewController.h"

namespace platform {

Window::Window(const Rect& frame) : View(frame) {
  // Starting hidden makes setHidden(false) the step that registers the window and sends the appear
  // calls. window_ points at the window itself.
  View::setHidden(true);
  window_ = this;
}

Window::Window() : Window(Screen::mainScreen().bounds()) {}

Window::~Window() {
  // Takes out the root view only if it is still this window's subview.
  if (root_ && root_->isViewLoaded() && root_->view()->superviewPointer() == this) {
    root_->view()->removeFromSuperview();
  }
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  assertMainThread("Window::setRootViewController");
  if (controller == root_) return;
  auto old = root_;
  // Loads the new view before any appear calls are made.
  if (controller) controller->view();
  bool visible = !isHidden();
  if (old && visible) old->viewWillDisappear(false);
  if (controller && visible) controller->viewWillAppear(false);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  root_ = controller;
  // Index 0 keeps the root view behind the window's other subviews.
  if (root_) insertSubview(root_->view(), 0);
  // Orientation is settled before the did-appear calls, so the new view is already turned and
  // sized when they run.
  updateInterfaceOrientation();
  if (old && visible) old->viewDidDisappear(false);
  if (controller && visible) controller->viewDidAppear(false);
  if (root_) UIRecorder::record({UIRecorder::Kind::Root, root_->className(), {}, {}, {}, 0, 0});
}

void Window::setHidden(bool hidden) {
  bool appearing = isHidden() && !hidden;
  View::setHidden(hidden);
  // Only the change from hidden to shown registers the window and sends the appear calls.
  if (!appearing) return;
  Application::sharedApplication().registerWindow(
      std::static_pointer_cast<Window>(shared_from_this()));
  updateInterfaceOrientation();
  if (root_) {
    root_->viewWillAppear(false);
    root_->viewDidAppear(false);
  }
}

void Window::makeKeyAndVisible() {
  assertMainThread("Window::makeKeyAndVisible");
  makeKeyWindow();
  setHidden(false);
}

void Window::makeKeyWindow() {
  assertMainThread("Window::makeKeyWindow");
  Application::sharedApplication().setKeyWindow(
      std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const {
  return Application::sharedApplication().keyWindow().get() == this;
}

std::shared_ptr<ViewController> Window::topViewController() const {
  auto top = root_;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

void Window::updateInterfaceOrientation() {
  assertMainThread("Window::updateInterfaceOrientation");
  Screen& screen = Screen::mainScreen();
  auto top = topViewController();
  if (top && !isHidden() && isKeyWindow()) {
    unsigned supported = top->supportedInterfaceOrientations();
    InterfaceOrientation current = screen.statusBarOrientation();
    auto held = interfaceOrientationForDevice(Device::currentDevice().orientation());
    InterfaceOrientation wanted = current;
    // The held orientation wins when the controller supports it and autorotates. Otherwise an
    // unsupported current orientation falls back through the preferred one and then the list. With
    // only LandscapeLeft supported and Portrait preferred, the loop tries Portrait, Portrait,
    // LandscapeRight, then LandscapeLeft and stops.
    if (held && (supported & orientationMask(*held)) && top->shouldAutorotate()) {
      wanted = *held;
    } else if (!(supported & orientationMask(current))) {
      wanted = top->preferredInterfaceOrientationForPresentation();
      for (auto o :
           {InterfaceOrientation::Portrait, InterfaceOrientation::LandscapeRight,
            InterfaceOrientation::LandscapeLeft, InterfaceOrientation::PortraitUpsideDown}) {
        if (supported & orientationMask(wanted)) break;
        wanted = o;
      }
    }
    // The last fallback is not checked in the loop, so the status bar changes only to a supported
    // orientation.
    if (supported & orientationMask(wanted)) screen.setStatusBarOrientation(wanted);
    AlertView::layoutVisibleAlerts();
  }
  // Also runs for hidden and non-key windows, so their root views follow the screen's current
  // orientation.
  layoutRootViews();
}

void Window::layoutRootViews() {
  Screen& screen = Screen::mainScreen();
  Rect frame = screen.applicationFrame();
  Size size = screen.interfaceApplicationSize();
  AffineTransform turn = screen.interfaceTransform();
  for (auto c = root_; c; c = c->presentedViewController()) {
    if (!c->isViewLoaded()) continue;
    auto view = c->view();
    if (view->superviewPointer() != this) continue;
    view->setTransform(turn);
    // Each view keeps its origin, takes the interface size and the interface turn, and is centred
    // on the application frame.
    view->setBounds({view->bounds().origin, size});
    view->setCenter(frame.center());
  }
}

std::shared_ptr<View> Window::sendTap(Point point, int tapCount) {
  assertMainThread("Window::sendTap");
  return deliverTap(std::static_pointer_cast<View>(shared_from_this()), point, tapCount);
}

std::shared_ptr<View> Window::deliverTap(const std::shared_ptr<View>& root, Point point,
                                         int tapCount) {
  assertMainThread("Window::deliverTap");
  root->layoutIfNeeded();
  auto hit = root->hitTest(root->convertPointFromWindow(point));
  if (!hit) return nullptr;
  // Tap recognizers of the hit view win; those of its ancestors do not take a tap from a
  // control that handles its own taps.
  auto* control = dynamic_cast<Control*>(hit.get());
  // The hit view is searched first, then its ancestors, and the first enabled recognizer wins. For
  // a control handling its own taps, only the control's own recognizers count.
  bool onControl = control && control->handlesTapsItself();
  std::shared_ptr<GestureRecognizer> recognizer;
  for (View* v = hit.get(); v && !recognizer; v = v->superviewPointer()) {
    if (onControl && v != hit.get()) break;
    for (const auto& g : v->gestureRecognizers()) {
      if (g->isEnabled()) {
        recognizer = g;
        break;
      }
    }
  }
  Touch touch{point, hit, tapCount};
  hit->touchesBegan({touch});
  // touchesBegan always runs. touchesCancelled replaces touchesEnded only when the recognizer
  // takes the tap and cancels touches in view. Null means nothing was hit.
  if (recognizer && recognizer->handleTap(point, tapCount) && recognizer->cancelsTouchesInView()) {
    hit->touchesCancelled({touch});
    return hit;
  }
  hit->touchesEnded({touch});
  return hit;
}

cairo_surface_t* Window::renderToSurface() {
  assertMainThread("Window::renderToSurface");
  layoutIfNeeded();
  Screen& screen = Screen::mainScreen();
  double scale = screen.scale();
  Rect f = frame();
  // Upright as the phone is held: a landscape interface gives a landscape picture.
  InterfaceOrientation orientation = screen.statusBarOrientation();
  // A landscape interface swaps width and height: a 320x480 frame gives a 480x320 picture, 960x640
  // pixels at scale 2.
  Size picture = isLandscape(orientation) ? Size{f.height(), f.width()} : f.size;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(picture.width * scale),
                                 static_cast<int>(picture.height * scale));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  // Turns about the picture's centre and then puts the frame's centre there, so the interface
  // comes out upright.
  cairo_translate(cr, picture.width / 2, picture.height / 2);
  cairo_rotate(cr, -interfaceRotation(orientation));
  cairo_translate(cr, -f.midX(), -f.midY());
  GraphicsContext context(cr);
  bool hidden = isHidden();
  View::setHidden(false);
  render(context);
  View::setHidden(hidden);
  // The system's keyboard while a text input of this window is edited, along the bottom of the
  // picture as the phone is held, under any alert.
  auto input = std::dynamic_pointer_cast<View>(Responder::currentFirstResponder());
  if (input && input->window() == this) {
    const double height = isLandscape(orientation) ? OnScreenKeyboard::kLandscapeHeight
                                                   : OnScreenKeyboard::kPortraitHeight;
    cairo_save(cr);
    // The keyboard is drawn in unrotated picture points along the bottom. Restoring afterwards
    // brings back the rotated matrix for the alerts, which then draw above it.
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    OnScreenKeyboard::draw(context, {0, picture.height - height, picture.width, height},
                           OnScreenKeyboard::returnKeyLabel(*input));
    cairo_restore(cr);
  }
  for (const auto& alert : AlertView::visibleAlerts()) {
    alert->layoutIfNeeded();
    alert->render(context);
  }
  // The system's band over everything, along the top of the picture as the phone is held.
  if (!screen.statusBarHidden()) {
    // No save is needed here because the status bar is the last thing drawn.
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    StatusBar::draw(context, {0, 0, picture.width, StatusBar::kHeight},
                    Application::sharedApplication().statusBarStyle(), Clock::shared()->now());
  }
  cairo_destroy(cr);
  return surface;
}

bool Window::snapshot(const std::string& path, std::string* error) {
  assertMainThread("Window::snapshot");
  cairo_surface_t* surface = renderToSurface();
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  // The surface is freed whatever the write returned; error is set only on failure, and only when
  // it was given.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace platform
