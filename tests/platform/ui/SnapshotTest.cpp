// Drawing a window to PNG: Chinese text must come out as real glyphs of the CJK face, not as
// blank space and not as the boxes drawn for characters no font has; missing pictures draw as
// labelled placeholders; the status bar and the keyboard are drawn as the phone draws them.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/OnScreenKeyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/Surfaces.h"
#include "support/TempHome.h"

namespace platform {
namespace {

// Counts the pixels of `surface` inside `rect` (points, at scale 2) that are darker than mid grey.
int darkPixels(cairo_surface_t* surface, const Rect& rect) {
  // Flushing first puts any pending drawing into the buffer before its bytes are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int count = 0;
  // Surfaces are drawn at scale 2, so point bounds are doubled: a label from x 10 to 310 reads
  // pixel columns 20 to 620.
  for (int y = static_cast<int>(rect.minY() * 2); y < static_cast<int>(rect.maxY() * 2); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = static_cast<int>(rect.minX() * 2); x < static_cast<int>(rect.maxX() * 2); ++x) {
      uint32_t p = row[x];
      // Red, green and blue sit at bit shifts 16, 8 and 0, and alpha is ignored; pure red 0xff0000
      // averages 85, so it counts as dark.
      int luminance = (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
      if (luminance < 128) ++count;
    }
  }
  return count;
}

// Pixels that differ between two surfaces of the same size inside `rect`.
int differingPixels(cairo_surface_t* a, cairo_surface_t* b, const Rect& rect) {
  // The rectangle goes to the helper in points, and only its count is kept.
  return static_cast<int>(
      testsupport::differingPixels(a, b, rect.x(), rect.y(), rect.width(), rect.height()).count);
}

class SnapshotTest : public ::testing::Test {
 protected:
  // Each test gets a white root view holding a bold 20-point label at 10,40 in a key window, plus
  // a temporary folder that TearDown deletes.
  void SetUp() override {
    UITestDriver::reset();
    screen = ViewController::create();
    screen->view()->setBackgroundColor(Color::whiteColor());
    label = Label::create(Rect{10, 40, 300, 40});
    label->setFont(Font::boldSystemFont(20));
    screen->view()->addSubview(label);
    window = Window::create();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    folder = testsupport::makeTempFolder("ui-snapshot");
  }
  void TearDown() override {
    UITestDriver::reset();
    std::filesystem::remove_all(folder);
  }

  // The label's rectangle in the window.
  Rect labelRect() const { return label->convertRectToView(label->bounds(), nullptr); }

  std::shared_ptr<ViewController> screen;
  std::shared_ptr<Label> label;
  std::shared_ptr<Window> window;
  std::string folder;
};

TEST_F(SnapshotTest, ChineseTextIsDrawnWithRealGlyphs) {
  const std::string text = "澄衡会计继续教育";
  // Checking coverage first makes a missing CJK font fail here with a clear message instead of as
  // blank ink.
  ASSERT_TRUE(TextMeasurer::fontCovers(text, label->font())) << "the CJK face is not installed";
  label->setText(text);
  std::string path = folder + "/window.png";
  std::string error;
  ASSERT_TRUE(window->snapshot(path, &error)) << error;

  cairo_surface_t* drawn = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(drawn), CAIRO_STATUS_SUCCESS);
  // The 320 by 480 point window at scale 2 gives a 640 by 960 pixel PNG.
  EXPECT_EQ(cairo_image_surface_get_width(drawn), 640);
  EXPECT_EQ(cairo_image_surface_get_height(drawn), 960);
  int ink = darkPixels(drawn, labelRect());
  EXPECT_GT(ink, 400) << "the text is blank";

  // The same number of characters that no font has: pango draws its missing-glyph boxes.
  const std::string missing = "\uE000\uE001\uE002\uE003\uE004\uE005\uE006\uE007";
  // These private-use code points are covered by no font, so the same eight characters are drawn
  // as missing-glyph boxes.
  EXPECT_FALSE(TextMeasurer::fontCovers(missing, label->font()));
  label->setText(missing);
  cairo_surface_t* boxes = window->renderToSurface();
  // The real glyphs must differ from the boxes in more than half as many pixels as the glyphs' own
  // ink, so text that came out as boxes fails.
  EXPECT_GT(differingPixels(drawn, boxes, labelRect()), ink / 2)
      << "the text looks like missing-glyph boxes";
  cairo_surface_destroy(boxes);
  cairo_surface_destroy(drawn);
}

TEST_F(SnapshotTest, LabelWithAnyNumberOfLinesWrapsItsText) {
  std::string text;
  // Thirty repetitions of two characters give sixty.
  for (int i = 0; i < 30; ++i) text += "澄衡";
  label->setFrame({10, 40, 300, 100});
  label->setFont(Font::systemFont(14));
  // Zero lines means no limit on the number of lines.
  label->setNumberOfLines(0);
  label->setText(text);
  // A height of 0 asks for the height the text needs at a width of 300.
  Size needed = label->sizeThatFits({300, 0});
  EXPECT_GT(needed.height, 3 * 14) << "sixty characters of 14 points need several lines of 300";
  cairo_surface_t* surface = window->renderToSurface();
  Rect rect = labelRect();
  // The label's frame is split into thirds; ink in both the top and the bottom third shows that
  // the text wrapped down the 100-point frame.
  int firstLine = darkPixels(surface, {rect.x(), rect.y(), rect.width(), rect.height() / 3});
  int lastLine = darkPixels(
      surface, {rect.x(), rect.y() + rect.height() * 2 / 3, rect.width(), rect.height() / 3});
  EXPECT_GT(firstLine, 100);
  EXPECT_GT(lastLine, 100) << "the text runs on to the lower lines";
  cairo_surface_destroy(surface);
}

// A view that fills a 10-point square at its own (10, 10) in red.
class RedSquare : public View {
  CH_SHARED_OBJECT(RedSquare)

 public:
  using View::View;
  // The context uses the view's own coordinates, so the square covers 10 to 20 on both axes of the
  // 40-point view wherever the view is placed.
  void drawRect(GraphicsContext& context, const Rect&) override {
    context.setFillColor(Color::redColor());
    context.fillRect({10, 10, 10, 10});
  }
};

// The point is doubled for scale 2, and the alpha byte is masked off, so results compare with
// plain values such as 0xff0000.
uint32_t pixelAt(cairo_surface_t* surface, Point p) {
  cairo_surface_flush(surface);
  int stride = cairo_image_surface_get_stride(surface);
  auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                static_cast<int>(p.y * 2) * stride);
  return row[static_cast<int>(p.x * 2)] & 0xffffff;
}

TEST_F(SnapshotTest, ViewsDrawBackgroundCornersBordersAndTheirOwnDrawing) {
  auto square = RedSquare::create(Rect{100, 300, 40, 40});
  screen->view()->addSubview(square);
  auto rounded = View::create(Rect{200, 300, 60, 60});
  rounded->setBackgroundColor(Color::rgb255(0, 0, 255));
  rounded->layer().setCornerRadius(20);
  rounded->layer().setBorderWidth(4);
  rounded->layer().setBorderColor(Color::rgb255(0, 255, 0));
  screen->view()->addSubview(rounded);
  cairo_surface_t* surface = window->renderToSurface();
  // Converting to nullptr gives the window position; origin + 15 lies inside the 10 to 20 square,
  // while origin + 5 lies outside it on the white root view.
  Point origin = square->convertPointToView({0, 0}, nullptr);
  EXPECT_EQ(pixelAt(surface, {origin.x + 15, origin.y + 15}), 0xff0000u) << "drawRect's square";
  EXPECT_EQ(pixelAt(surface, {origin.x + 5, origin.y + 5}), 0xffffffu) << "outside it";
  Point r = rounded->convertPointToView({0, 0}, nullptr);
  // The centre shows the blue background; 1 point down at the middle of the top edge falls inside
  // the 4-point border; at 1,1 the 20-point radius cuts the corner, so the white behind shows.
  EXPECT_EQ(pixelAt(surface, {r.x + 30, r.y + 30}), 0x0000ffu) << "background";
  EXPECT_EQ(pixelAt(surface, {r.x + 30, r.y + 1}), 0x00ff00u) << "border";
  EXPECT_EQ(pixelAt(surface, {r.x + 1, r.y + 1}), 0xffffffu) << "the rounded corner is cut";
  cairo_surface_destroy(surface);
}

TEST_F(SnapshotTest, DelayedFadeKeepsTheViewOnScreenUntilItsDelayHasPassed) {
  ScopedManualClock clock;
  auto box = View::create(Rect{100, 300, 40, 40});
  box->setBackgroundColor(Color::blackColor());
  // The box starts fully transparent, so any ink seen comes from the animations.
  box->setAlpha(0);
  screen->view()->addSubview(box);
  Rect rect = box->convertRectToView(box->bounds(), nullptr);
  auto inkNow = [&] {
    cairo_surface_t* surface = window->renderToSurface();
    int ink = darkPixels(surface, rect);
    cairo_surface_destroy(surface);
    return ink;
  };
  bool gone = false;
  // The fade-in lasts 0.2 seconds with no delay; its completion starts a 0.2 second fade-out that
  // waits 1.5 seconds first.
  View::animate(
      0.2, [&] { box->setAlpha(1); },
      [&](bool) {
        View::animate(
            0.2, [&] { box->setAlpha(0); }, [&](bool) { gone = true; }, 1.5);
      });
  EXPECT_EQ(box->alpha(), 1) << "no delay: the end state at once";
  EXPECT_GT(inkNow(), 0);
  // After 0.2 seconds the fade-in's completion has run: the fade-out has set the model alpha to 0,
  // while the presentation keeps 1 through the delay.
  UITestDriver::settle(0.2);
  EXPECT_EQ(box->alpha(), 0) << "the model value changes at once";
  EXPECT_EQ(box->presentation().alpha, 1) << "but the view shows what it showed before";
  EXPECT_GT(inkNow(), 0);
  // 0.2 + 1.49 is still inside the delay; the next 0.02 carries it past 1.5.
  UITestDriver::settle(1.49);
  EXPECT_GT(inkNow(), 0) << "still there just before the delay ends";
  UITestDriver::settle(0.02);
  EXPECT_EQ(inkNow(), 0) << "the fade runs once the delay has passed";
  EXPECT_FALSE(gone);
  // The completion waits for the full 0.2 second fade after the delay.
  UITestDriver::settle(0.2);
  EXPECT_TRUE(gone);
}

TEST_F(SnapshotTest, ChangeOutsideAnAnimationShowsAtOnce) {
  ScopedManualClock clock;
  auto box = View::create(Rect{100, 300, 40, 40});
  // A 0.3 second move delayed by 2 seconds leaves the presentation at the old centre, 100 + 20 and
  // 300 + 20, which is 120,320.
  View::animate(
      0.3,
      [&] {
        box->setCenter({10, 10});
      },
      {}, 2);
  EXPECT_EQ(box->presentation().center, (Point{120, 320}));
  // A change made outside an animation shows at once, even with a delayed animation pending on the
  // same property.
  box->setCenter({50, 50});
  EXPECT_EQ(box->presentation().center, (Point{50, 50}));
}

TEST_F(SnapshotTest, ArcFlagFollowsThePlatformsConvention) {
  struct Case {
    int clockwise;
    bool quarterFilled[4];  // top right, bottom right, bottom left, top left
  };
  // A pie from twelve o'clock to a quarter turn on, as a 25% progress pie is drawn.
  std::vector<Case> cases{{0, {true, false, false, false}}, {1, {false, true, true, true}}};
  for (const auto& c : cases) {
    // A 200-pixel surface scaled by 2 gives 100 points, so the pie is centred at 50,50 with a
    // radius of 40.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    GraphicsContext context(cr);
    context.setFillColor(Color::blackColor());
    context.beginPath();
    context.moveTo(50, 50);
    // The start angle -π/2 is twelve o'clock, and the end angle 0.25 × 2π − π/2 = 0 is three
    // o'clock.
    context.addArc(50, 50, 40, -M_PI / 2, 0.25 * 2 * M_PI - M_PI / 2, c.clockwise);
    context.closePath();
    context.fillPath();
    cairo_destroy(cr);
    // Each probe is 20 points from the centre on both axes (about 28 points away, inside the
    // radius of 40), one per quarter, in the order of quarterFilled.
    Point probes[4] = {{70, 30}, {70, 70}, {30, 70}, {30, 30}};
    for (int q = 0; q < 4; ++q) {
      bool filled = testsupport::alphaAt(surface, probes[q].x, probes[q].y) != 0;
      EXPECT_EQ(filled, c.quarterFilled[q]) << "flag " << c.clockwise << " quarter " << q;
    }
    cairo_surface_destroy(surface);
  }
}

TEST_F(SnapshotTest, TallScreenModeGivesATallerPicture) {
  Screen::mainScreen().setTall(true);
  auto tall = Window::create();
  tall->makeKeyAndVisible();
  cairo_surface_t* surface = tall->renderToSurface();
  // 1136 pixels at scale 2 is a window 568 points tall.
  EXPECT_EQ(cairo_image_surface_get_height(surface), 1136);
  cairo_surface_destroy(surface);
  EXPECT_TRUE(Screen::mainScreen().isTallMode());
}

TEST_F(SnapshotTest, MissingImageDrawsAsAPlaceholderOfItsSize) {
  // A name with no picture still returns an image, marked missing and of zero size; the ImageView
  // then draws a placeholder that fills its own frame.
  auto image = Image::named("no_such_picture_here");
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isMissing());
  EXPECT_EQ(image->size(), Size{});
  auto view = ImageView::create(Rect{100, 200, 80, 60});
  view->setImage(image);
  screen->view()->addSubview(view);
  cairo_surface_t* surface = window->renderToSurface();
  Rect rect = view->convertRectToView(view->bounds(), nullptr);
  EXPECT_GT(darkPixels(surface, rect), 50) << "the placeholder has its outline, cross and name";
  // Shifted down by 70, the rectangle starts 10 points below the 60-point frame, where nothing may
  // be drawn.
  EXPECT_EQ(darkPixels(surface, rect.offsetBy(0, 70)), 0) << "and nothing outside its frame";
  cairo_surface_destroy(surface);
}

TEST_F(SnapshotTest, TheStatusBarIsDrawnAsThePhoneDrawsItUnlessHidden) {
  ScopedManualClock clock;
  auto& app = Application::sharedApplication();
  // The current style is saved so it can be restored after the test switches it.
  const int style = app.statusBarStyle();
  cairo_surface_t* light = window->renderToSurface();
  // The expected count is the whole band at scale 2, 640 by 40 pixels (written as 320 * 20 * 4),
  // so no pixel in it is black.
  EXPECT_EQ(testsupport::pixelsNotOf(light, 0, 0, 320, StatusBar::kHeight, 0x000000), 320 * 20 * 4)
      << "no black band: the default style is light";
  EXPECT_GT(darkPixels(light, {130, 0, 60, StatusBar::kHeight}), 20) << "the time in the middle";
  EXPECT_GT(darkPixels(light, {260, 0, 60, StatusBar::kHeight}), 20) << "the battery";

  // Sixty seconds later the minutes shown in the middle change, while the left 120 points stay
  // identical.
  clock->advanceSeconds(60);
  cairo_surface_t* later = window->renderToSurface();
  EXPECT_GT(differingPixels(light, later, {130, 0, 60, StatusBar::kHeight}), 0)
      << "the time follows the clock";
  EXPECT_EQ(differingPixels(light, later, {0, 0, 120, StatusBar::kHeight}), 0);

  // With style 1 the band turns black and the text in the middle is drawn differently from the
  // light style.
  app.setStatusBarStyle(1);
  cairo_surface_t* black = window->renderToSurface();
  EXPECT_EQ(testsupport::pixelAt(black, 1, 1), 0x000000u);
  EXPECT_GT(differingPixels(black, later, {130, 0, 60, StatusBar::kHeight}), 20)
      << "white text on black";
  app.setStatusBarStyle(style);

  app.setStatusBarHidden(true);
  // updateInterfaceOrientation lays the window out again, so with the bar hidden the root view's
  // white fills the top 20 points.
  window->updateInterfaceOrientation();
  cairo_surface_t* hidden = window->renderToSurface();
  EXPECT_EQ(testsupport::pixelsNotOf(hidden, 0, 0, 320, StatusBar::kHeight, 0xFFFFFF), 0)
      << "the screen's own white reaches the top";
  app.setStatusBarHidden(false);
  window->updateInterfaceOrientation();
  for (auto* surface : {light, later, black, hidden}) cairo_surface_destroy(surface);
}

TEST_F(SnapshotTest, TheStatusBarShowsTheLocalHourAndMinutes) {
  // TZ is saved and restored at the end, or unset if it was absent, so later tests keep the time
  // zone they started with.
  const char* zone = std::getenv("TZ");
  const std::string previous = zone ? zone : "";
  ::setenv("TZ", "CST-8", 1);  // China's time, eight hours ahead of UTC, in POSIX form
  ::tzset();
  // The hour has no leading zero (8:00), the extra 59 seconds are dropped rather than rounded, and
  // 15:41 UTC plus eight hours gives 23:41.
  const std::pair<double, const char*> cases[] = {
      {1767225600, "8:00"},  // 2026-01-01 00:00 UTC
      {1767268800 + 59, "20:00"},
      {1767225600 + 15 * 3600 + 41 * 60, "23:41"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(StatusBar::timeText(dateFromSeconds(seconds)), text) << seconds;
  if (zone) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(SnapshotTest, WhileAFieldIsEditedTheKeyboardCoversTheBottomOfThePicture) {
  auto field = TextField::create(Rect{20, 100, 280, 31});
  screen->view()->addSubview(field);
  // The keyboard panel fills the bottom of the 480-point window, so its top is 480 minus its
  // height.
  const double top = 480 - OnScreenKeyboard::kPortraitHeight;
  const Rect panel{0, top, 320, OnScreenKeyboard::kPortraitHeight};
  cairo_surface_t* idle = window->renderToSurface();
  EXPECT_EQ(testsupport::pixelsNotOf(idle, 0, top, 320, panel.height(), 0xFFFFFF), 0)
      << "no keyboard while nothing is edited";

  field->setReturnKeyType(ReturnKeyType::Go);
  // Becoming first responder from code is enough to bring up the keyboard.
  ASSERT_TRUE(field->becomeFirstResponder());
  cairo_surface_t* editing = window->renderToSurface();
  // Four rows of keys, 54 points apart, on the grey panel: a key's face is near white, the gap
  // between two keys is the panel's grey, and every row has labels drawn dark.
  for (int row = 0; row < 4; ++row) {
    // Each row of keys is 54 points high; the test probes 2 points below the top of each row.
    const double y = top + 54 * row;
    SCOPED_TRACE(row);
    EXPECT_GT(darkPixels(editing, {0, y, 320, 54}), 40) << "labels";
    // The probe at x 160 falls in a gap between keys; its red and blue bytes must lie strictly
    // between 150 and 230, a mid grey.
    const std::uint32_t gap = testsupport::pixelAt(editing, 160, y + 2);
    EXPECT_TRUE((gap >> 16 & 0xFF) > 150 && (gap >> 16 & 0xFF) < 230 && (gap & 0xFF) > 150 &&
                (gap & 0xFF) < 230)
        << std::hex << gap << " is not the panel's grey";
  }
  EXPECT_EQ(testsupport::pixelAt(editing, 16, top + 9), 0xFCFCFCu) << "the Q key's face";
  EXPECT_NE(testsupport::pixelAt(editing, 32, top + 27), 0xFCFCFCu) << "between Q and W";
  EXPECT_EQ(testsupport::pixelsNotOf(editing, 0, 0, 320, top, 0xFFFFFF),
            testsupport::pixelsNotOf(idle, 0, 0, 320, top, 0xFFFFFF))
      << "nothing above the panel changes";

  // The return key's label is the field's; the rest is drawn the same, run after run.
  field->setReturnKeyType(ReturnKeyType::Next);
  cairo_surface_t* next = window->renderToSurface();
  // The return key is the last 80 points of the fourth row, which starts at top + 3 × 54 = top +
  // 162.
  const Rect returnKey{240, top + 162, 80, 54};
  EXPECT_GT(differingPixels(editing, next, returnKey), 20);
  EXPECT_EQ(differingPixels(editing, next, {0, top, 240, panel.height()}), 0);
  field->setReturnKeyType(ReturnKeyType::Go);
  cairo_surface_t* again = window->renderToSurface();
  // Switching back to Go redraws the whole picture pixel for pixel as before, so keyboard drawing
  // repeats exactly.
  EXPECT_EQ(differingPixels(editing, again, {0, 0, 320, 480}), 0);

  ASSERT_TRUE(field->resignFirstResponder());
  cairo_surface_t* done = window->renderToSurface();
  EXPECT_EQ(testsupport::pixelsNotOf(done, 0, top, 320, panel.height(), 0xFFFFFF), 0)
      << "the keyboard goes with the editing";
  for (auto* surface : {idle, editing, next, again, done}) cairo_surface_destroy(surface);
}

// A field that leaves its window takes the keyboard with it, as on the phone: the screen shown
// next has no keyboard over it until one of its own fields is tapped.
TEST_F(SnapshotTest, AFieldThatLeavesItsWindowTakesTheKeyboardWithIt) {
  auto field = TextField::create(Rect{20, 100, 280, 31});
  screen->view()->addSubview(field);
  const double top = 480 - OnScreenKeyboard::kPortraitHeight;
  ASSERT_TRUE(field->becomeFirstResponder());
  auto next = ViewController::create();
  next->view()->setBackgroundColor(Color::whiteColor());
  // Replacing the root controller takes the field's view out of the window, which ends editing and
  // leaves no first responder at all.
  window->setRootViewController(next);
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(Responder::currentFirstResponder());
  cairo_surface_t* after = window->renderToSurface();
  EXPECT_EQ(
      testsupport::pixelsNotOf(after, 0, top, 320, OnScreenKeyboard::kPortraitHeight, 0xFFFFFF), 0)
      << "a keyboard with no field edited";
  cairo_surface_destroy(after);
  // Back on screen, it is edited again only once tapped.
  window->setRootViewController(screen);
  EXPECT_FALSE(field->isFirstResponder());
  UITestDriver::tap(field);
  EXPECT_TRUE(field->isFirstResponder());
}

// A person cannot tap what the keyboard covers: the driver refuses, naming the keyboard. What
// it covers in part is tapped where it can be seen.
TEST_F(SnapshotTest, ATapUnderTheKeyboardFails) {
  auto field = TextField::create(Rect{20, 100, 280, 31});
  auto low = View::create(Rect{20, 400, 280, 40});
  auto high = View::create(Rect{20, 200, 280, 40});
  auto cut = Button::buttonWithType(ButtonType::Custom);
  cut->setFrame(Rect{20, 230, 280, 40});  // its lower part under the keyboard
  int taps = 0;
  cut->addAction([&taps] { ++taps; }, ControlEvent::TouchUpInside);
  for (const auto& view :
       {std::static_pointer_cast<View>(field), low, high, std::static_pointer_cast<View>(cut)})
    screen->view()->addSubview(view);
  ASSERT_TRUE(field->becomeFirstResponder());
  std::string why;
  // low spans y 400 to 440, wholly under the keyboard, so the tap is refused and why names the
  // keyboard.
  EXPECT_FALSE(UITestDriver::tryTap(low, &why));
  EXPECT_NE(why.find("keyboard"), std::string::npos) << why;
  EXPECT_TRUE(UITestDriver::tryTap(high, &why)) << why;
  // cut is tapped where it can still be seen, and it sends TouchUpInside once.
  EXPECT_TRUE(UITestDriver::tryTap(cut, &why)) << why;
  EXPECT_EQ(taps, 1);
  ASSERT_TRUE(field->resignFirstResponder());
  // Once the keyboard has gone, low can be tapped again.
  EXPECT_TRUE(UITestDriver::tryTap(low, &why)) << why;
}

// An alert's box is opaque: the screen behind does not show through it.
TEST_F(SnapshotTest, AnAlertsBoxHidesWhatIsBehindIt) {
  screen->view()->setBackgroundColor(Color::rgb255(255, 0, 0));
  // An empty weak_ptr gives the alert no delegate.
  auto alert = AlertView::create(std::string("提示"), std::string("同步成功"),
                                 std::weak_ptr<AlertViewDelegate>(), std::string("确定"));
  alert->show();
  // Layout gives the alert's subviews their frames; the first one is taken as its button.
  alert->layoutIfNeeded();
  ASSERT_FALSE(alert->subviews().empty());
  // Between the box's border and its button.
  const Rect button = alert->subviews()[0]->frame();
  cairo_surface_t* picture = window->renderToSurface();
  // Six points left of the button, at its middle height, the pixel must have the box's own colour,
  // not the red root view behind it.
  EXPECT_EQ(testsupport::pixelAt(picture, button.x() - 6, button.midY()), 0x12245Au);
  cairo_surface_destroy(picture);
  // Dismissing every alert keeps this one from reaching later tests.
  AlertView::dismissAllWithoutAnswer();
}

TEST_F(SnapshotTest, UnwritablePathIsReported) {
  std::string error;
  // The folders in this path do not exist, so snapshot returns false and fills in error.
  EXPECT_FALSE(window->snapshot(folder + "/missing/dir/x.png", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform
