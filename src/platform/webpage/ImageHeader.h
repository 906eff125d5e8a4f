#pragma once
// ImageHeader: the pixel size a PNG, JPEG or GIF picture will take once decoded, read from its
// header alone, so that a picture beyond a page's budget is refused before any decoder inflates
// it. For a GIF it is the largest of the logical screen and every frame's extent, since the
// decoder composes frames onto a canvas that holds them all. Anything that does not read as one
// of the three has no size.

#include <limits>
#include <optional>

#include "platform/foundation/Value.h"

namespace platform {

class ImageHeader {
 public:
  struct PixelSize {
    long long width = 0;
    long long height = 0;
    // Saturates at the largest `long long`: a PNG may claim 2^32 - 1 pixels a side.
    long long pixels() const {
      if (width <= 0 || height <= 0) return 0;
      return height > std::numeric_limits<long long>::max() / width
                 ? std::numeric_limits<long long>::max()
                 : width * height;
    }
  };

  static std::optional<PixelSize> pixelSize(const Bytes& data);

 private:
  static std::optional<PixelSize> png(const Bytes& data);
  static std::optional<PixelSize> jpeg(const Bytes& data);
  static std::optional<PixelSize> gif(const Bytes& data);
};

}  // namespace platform
