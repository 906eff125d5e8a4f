#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "platform/webpage/ImageHeader.h"
#include "support/Pictures.h"

namespace platform {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string big16(unsigned value) {
  return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}
std::string little16(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}

// A JPEG's markers up to its start of frame: an APP0 segment, then SOF0 or SOF2.
std::string jpegHeader(unsigned char frameMarker, unsigned width, unsigned height) {
  std::string app0 =
      std::string("\xFF\xE0", 2) + big16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
  std::string frame = std::string("\xFF", 1) + static_cast<char>(frameMarker) + big16(17) +
                      std::string("\x08", 1) + big16(height) + big16(width) + std::string(12, '\1');
  return std::string("\xFF\xD8", 2) + app0 + frame;
}

// A GIF whose logical screen is 10 x 10 and whose one frame reaches `right` x `bottom`.
std::string gifWithFrame(unsigned left, unsigned top, unsigned width, unsigned height) {
  std::string gif = "GIF89a" + little16(10) + little16(10) + std::string("\x80\0\0", 3) +
                    std::string(6, '\0');           // a global table of two colours
  gif += std::string("\x21\xF9\x04\0\0\0\0\0", 8);  // a graphic control extension
  gif += "\x2C" + little16(left) + little16(top) + little16(width) + little16(height) +
         std::string("\0", 1);
  gif += std::string("\x02\x02\x44\x01\0", 5);  // code size, one sub-block, the end
  return gif + "\x3B";
}

TEST(ImageHeaderTest, ThePixelSizeComesFromTheHeaderAlone) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::pair<long long, long long>> size;
  };
  std::string png = testsupport::pngBytes(100, 50);
  const Case cases[] = {
      {"a PNG", png, std::pair{100LL, 50LL}},
      {"a PNG cut after its header", png.substr(0, 24), std::pair{100LL, 50LL}},
      {"a baseline JPEG", jpegHeader(0xC0, 30000, 20000), std::pair{30000LL, 20000LL}},
      {"a progressive JPEG", jpegHeader(0xC2, 640, 480), std::pair{640LL, 480LL}},
      {"a GIF within its screen", gifWithFrame(0, 0, 10, 10), std::pair{10LL, 10LL}},
      {"a GIF frame beyond its screen", gifWithFrame(60000, 5, 5000, 30000),
       std::pair{65000LL, 30005LL}},
      {"a PNG cut inside its header", png.substr(0, 20), std::nullopt},
      {"a JPEG without a frame", std::string("\xFF\xD8\xFF\xD9", 4), std::nullopt},
      {"a JPEG with a broken marker", std::string("\xFF\xD8\x00\x00\x00\x00", 6), std::nullopt},
      {"text", "<html>", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = ImageHeader::pixelSize(bytesOf(c.bytes));
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (!size) continue;
    EXPECT_EQ(size->width, c.size->first);
    EXPECT_EQ(size->height, c.size->second);
  }
}

// A PNG may claim 2^32 - 1 pixels a side: the count saturates rather than wrap to a small or
// negative number that would pass a budget.
TEST(ImageHeaderTest, APixelCountBeyondWhatFitsSaturates) {
  std::string png = testsupport::pngBytes(1, 1);
  png.replace(16, 8, std::string(8, '\xFF'));
  auto size = ImageHeader::pixelSize(bytesOf(png));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 0xFFFFFFFFLL);
  EXPECT_EQ(size->pixels(), std::numeric_limits<long long>::max());
  EXPECT_EQ((ImageHeader::PixelSize{0x7FFFFFFFLL, 0x7FFFFFFFLL}.pixels()),
            0x7FFFFFFFLL * 0x7FFFFFFFLL);
  EXPECT_EQ((ImageHeader::PixelSize{0, 5}.pixels()), 0);
}

}  // namespace
}  // namespace platform
