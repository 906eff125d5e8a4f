#pragma once
// OnScreenKeyboard: the keyboard the phone's own system shows at the bottom of the screen while a
// text input is the first responder. The application does not draw it and the headless layer
// has no keys to press (the test drivers type into the field); a snapshot draws it the way the
// phone would, so a picture of an edited field shows what covers the screen's lower part: four
// rows of keys (the letters in three, then the number switch, the space bar and the return key)
// on the keyboard's grey panel.
//
// Main thread only, like drawing.

#include <string>

#include "platform/ui/Geometry.h"

namespace platform {

class GraphicsContext;
class Responder;

class OnScreenKeyboard {
 public:
  // The panel's height on a phone held upright and turned.
  static constexpr double kPortraitHeight = 216;
  static constexpr double kLandscapeHeight = 162;

  OnScreenKeyboard() = delete;

  // Draws the keyboard into `panel` (points of `context`), its return key labelled `returnKey`.
  static void draw(GraphicsContext& context, const Rect& panel, const std::string& returnKey);
  // The label of the return key that `input`, a text input, asks for.
  static std::string returnKeyLabel(const Responder& input);
};

}  // namespace platform
