#pragma once
// The tray icon's image: a 64 x 64 RGB picture of an amber rounded square with a dark zig-zag.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace brontix {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes per pixel
  // The colour of pixel (x, y) as 0xRRGGBB.
  std::uint32_t at(int x, int y) const;
};

// Draws the image (without antialiasing, so every pixel is one of the two colours).
IconImage draw_icon();

// Writes the image as a PNG file; false when that fails.
bool write_icon_png(const std::filesystem::path& file);

}  // namespace brontix
