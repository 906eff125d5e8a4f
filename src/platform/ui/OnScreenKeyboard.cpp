/*
 * Paints a static picture of a letter keyboard into a panel rectangle. The panel's width is split
 * into ten units and its height into four rows. The three letter rows are centred, shift and
 * delete flank the third row, and the bottom row holds the number switch, the space bar and the
 * return key. returnKeyLabel picks the return key's text from the responder being edited.
 */
#include "platform/ui/OnScreenKeyboard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"

namespace platform {

namespace {

// Each row is centred by its own letter count, so the shorter rows are indented.
constexpr std::array<std::string_view, 3> kLetterRows = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
// Gaps between keys and around the rows, and the rounding of a key's corners.
constexpr double kGap = 6;
constexpr double kRadius = 5;

constexpr Color kPanelTop = Color::rgb255(210, 213, 219);
constexpr Color kPanelBottom = Color::rgb255(174, 179, 188);
constexpr Color kLetterKey = Color::rgb255(252, 252, 252);
constexpr Color kFunctionKey = Color::rgb255(168, 176, 188);
constexpr Color kKeyShadow = Color::rgb255(136, 138, 142);
constexpr Color kLabel = Color::rgb255(30, 30, 30);

// A key: its shadow a point below it, its face, and its label in the middle.
void drawKey(GraphicsContext& context, const Rect& key, const Color& face, const std::string& label,
             const Font& font) {
  // The shadow is drawn first, one point lower, so the face covers all of it except a one-point
  // strip along the bottom.
  context.setFillColor(kKeyShadow);
  context.fillRoundedRect(key.offsetBy(0, 1), kRadius);
  context.setFillColor(face);
  context.fillRoundedRect(key, kRadius);
  // Keys drawn with glyphs pass an empty label and get only the face.
  if (label.empty()) return;
  // The label is centred vertically by measuring one line of it; horizontal centring comes from
  // the alignment.
  const Size size = TextMeasurer::sizeOfLine(label, font);
  context.drawText(label, {key.x(), key.midY() - size.height / 2, key.width(), size.height}, font,
                   kLabel, TextAlignment::Center);
}

// The shift key's upward arrow and the delete key's left-pointing tag, in the function keys'
// label colour.
void drawShiftGlyph(GraphicsContext& context, const Rect& key) {
  // s is 22% of the key's shorter side. The arrow's tip is at y − s, its head spans 2s, and its
  // stem is s wide down to y + s.
  const double s = std::min(key.width(), key.height()) * 0.22;
  const double x = key.midX();
  const double y = key.midY();
  context.setFillColor(kLabel);
  context.beginPath();
  context.moveTo(x, y - s);
  context.lineTo(x + s, y);
  context.lineTo(x + s / 2, y);
  context.lineTo(x + s / 2, y + s);
  context.lineTo(x - s / 2, y + s);
  context.lineTo(x - s / 2, y);
  context.lineTo(x - s, y);
  context.closePath();
  context.fillPath();
}

// The tag's point is at x − 1.6s and its body runs to x + 1.4s, 2s tall, so it sits slightly right
// of centre.
void drawDeleteGlyph(GraphicsContext& context, const Rect& key) {
  const double s = std::min(key.width(), key.height()) * 0.2;
  const double x = key.midX();
  const double y = key.midY();
  context.setFillColor(kLabel);
  context.beginPath();
  context.moveTo(x - 1.6 * s, y);
  context.lineTo(x - 0.6 * s, y - s);
  context.lineTo(x + 1.4 * s, y - s);
  context.lineTo(x + 1.4 * s, y + s);
  context.lineTo(x - 0.6 * s, y + s);
  context.closePath();
  context.fillPath();
}

}  // namespace

void OnScreenKeyboard::draw(GraphicsContext& context, const Rect& panel,
                            const std::string& returnKey) {
  // save and restore keep the clip and the colours set here from leaking into the caller's
  // drawing.
  context.save();
  context.clipToRect(panel);
  context.drawLinearGradient({panel.minX(), panel.minY()}, {panel.minX(), panel.maxY()}, kPanelTop,
                             kPanelBottom);
  // Ten letter keys fill the widest row; every row is as tall as a quarter of the panel.
  const double unit = panel.width() / 10;
  // Example panel 320 × 216: unit 32, row 54, keys 26 × 42, letter font 21, word font round(15.12)
  // = 15.
  const double row = panel.height() / 4;
  const double keyWidth = unit - kGap;
  const double keyHeight = row - 2 * kGap;
  const Font letters = Font::systemFont(std::round(keyHeight * 0.5));
  const Font words = Font::systemFont(std::round(keyHeight * 0.36));
  auto keyAt = [&](double x, int line, double width) {
    // A key starts kGap below its row's top and is row − 2·kGap tall, leaving kGap above and
    // below.
    return Rect{x, panel.minY() + line * row + kGap, width, keyHeight};
  };
  for (int line = 0; line < 3; ++line) {
    const std::string_view keys = kLetterRows[line];
    // Keys are one unit apart and unit − kGap wide, so there is half a gap on each side. With 9
    // keys in 320: (320 − 288) / 2 + 3 = 19.
    const double start = panel.minX() + (panel.width() - unit * keys.size()) / 2 + kGap / 2;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      drawKey(context, keyAt(start + unit * i, line, keyWidth), kLetterKey, std::string(1, keys[i]),
              letters);
    }
  }
  // Shift and delete flank the last row of letters.
  const double sideWidth = unit * 1.5 - kGap;
  // In the 320 example, sideWidth is 42: shift spans 3 to 45, and the seven-letter row starts at
  // 51. Delete spans 275 to 317, and the last letter ends at 269, keeping a 6-point gap on each
  // side.
  const Rect shift = keyAt(panel.minX() + kGap / 2, 2, sideWidth);
  const Rect erase = keyAt(panel.maxX() - kGap / 2 - sideWidth, 2, sideWidth);
  drawKey(context, shift, kFunctionKey, "", words);
  drawShiftGlyph(context, shift);
  drawKey(context, erase, kFunctionKey, "", words);
  drawDeleteGlyph(context, erase);
  // The number switch, the space bar and the return key.
  const double numbersWidth = unit * 2 - kGap;
  const double returnWidth = unit * 2.5 - kGap;
  // The space bar fills what lies between the number switch and return. In the 320 example it
  // starts at 67, return starts at 243, and the space bar is 170 wide.
  const double spaceX = panel.minX() + kGap / 2 + numbersWidth + kGap;
  const double returnX = panel.maxX() - kGap / 2 - returnWidth;
  drawKey(context, keyAt(panel.minX() + kGap / 2, 3, numbersWidth), kFunctionKey, "123", words);
  drawKey(context, keyAt(spaceX, 3, returnX - kGap - spaceX), kLetterKey, "空格", words);
  drawKey(context, keyAt(returnX, 3, returnWidth), kFunctionKey, returnKey, words);
  context.restore();
}

// A responder that is not a TextField gets the same label as ReturnKeyType::Default. Only Go and
// Next have labels of their own.
std::string OnScreenKeyboard::returnKeyLabel(const Responder& input) {
  const auto* field = dynamic_cast<const TextField*>(&input);
  if (!field) return "换行";
  switch (field->returnKeyType()) {
    case ReturnKeyType::Go:
      return "前往";
    case ReturnKeyType::Next:
      return "下一项";
    case ReturnKeyType::Default:
      break;
  }
  return "换行";
}

}  // namespace platform
