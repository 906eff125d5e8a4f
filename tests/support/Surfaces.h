#pragma once
// Reading drawn pictures in tests (header only, so only the test programs that draw need
// cairo): the colour of a pixel, how many pixels of a rectangle differ from a colour, and where
// two surfaces differ.
// Positions are in points of a surface drawn at `scale` pixels per point.

#include <cairo.h>

#include <algorithm>
#include <cstdint>

namespace testsupport {

// The pixel at (x, y) as 0xRRGGBB (alpha dropped).
inline std::uint32_t pixelAt(cairo_surface_t* surface, double x, double y, double scale = 2) {
  cairo_surface_flush(surface);
  int stride = cairo_image_surface_get_stride(surface);
  auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                     static_cast<int>(y * scale) * stride);
  return row[static_cast<int>(x * scale)] & 0xFFFFFF;
}

// The alpha of the pixel at (x, y), 0 to 255.
inline unsigned alphaAt(cairo_surface_t* surface, double x, double y, double scale = 2) {
  cairo_surface_flush(surface);
  int stride = cairo_image_surface_get_stride(surface);
  auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                     static_cast<int>(y * scale) * stride);
  return row[static_cast<int>(x * scale)] >> 24;
}

// How many pixels of the rectangle (points) are not `rgb` (0xRRGGBB).
inline int pixelsNotOf(cairo_surface_t* surface, double x, double y, double width, double height,
                       std::uint32_t rgb, double scale = 2) {
  cairo_surface_flush(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int maxX = cairo_image_surface_get_width(surface);
  int maxY = cairo_image_surface_get_height(surface);
  int count = 0;
  for (int py = static_cast<int>(y * scale); py < static_cast<int>((y + height) * scale); ++py) {
    if (py < 0 || py >= maxY) continue;
    auto* row =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) + py * stride);
    for (int px = static_cast<int>(x * scale); px < static_cast<int>((x + width) * scale); ++px) {
      if (px >= 0 && px < maxX && (row[px] & 0xFFFFFF) != rgb) ++count;
    }
  }
  return count;
}

// Where two surfaces differ inside the rectangle (points): how many pixels, and the smallest
// rectangle of pixels around them (right < left when none differ). Beyond either surface's edge
// nothing is compared.
struct PixelDifference {
  long count = 0;
  int left = 0, top = 0, right = -1, bottom = -1;
};

inline PixelDifference differingPixels(cairo_surface_t* a, cairo_surface_t* b, double x, double y,
                                       double width, double height, double scale = 2) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int maxX = std::min(cairo_image_surface_get_width(a), cairo_image_surface_get_width(b));
  const int maxY = std::min(cairo_image_surface_get_height(a), cairo_image_surface_get_height(b));
  const int fromX = std::max(0, static_cast<int>(x * scale));
  const int toX = std::min(maxX, static_cast<int>((x + width) * scale));
  const int fromY = std::max(0, static_cast<int>(y * scale));
  const int toY = std::min(maxY, static_cast<int>((y + height) * scale));
  PixelDifference d;
  d.left = toX;
  d.top = toY;
  for (int py = fromY; py < toY; ++py) {
    auto* ra = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(a) +
                                                      py * cairo_image_surface_get_stride(a));
    auto* rb = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(b) +
                                                      py * cairo_image_surface_get_stride(b));
    for (int px = fromX; px < toX; ++px) {
      if (ra[px] == rb[px]) continue;
      ++d.count;
      d.left = std::min(d.left, px);
      d.right = std::max(d.right, px);
      d.top = std::min(d.top, py);
      d.bottom = std::max(d.bottom, py);
    }
  }
  return d;
}

}  // namespace testsupport
