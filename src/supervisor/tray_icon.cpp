#include "supervisor/tray_icon.h"

#include <cairo.h>

#include <cmath>
#include <memory>

namespace brontix {

namespace {

constexpr int kSize = 64;

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

void set_rgb(cairo_t* cr, int r, int g, int b) {
  cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

// Pixel (x, y) covers [x, x + 1] in drawing coordinates; the shapes below take whole pixels as
// their corners (inclusive) and vertices at pixel centres.
Surface draw() {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize), cairo_surface_destroy);
  cairo_t* cr = cairo_create(s.get());
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // 1. canvas
  set_rgb(cr, 11, 14, 22);
  cairo_paint(cr);
  // 2. rounded square from (8, 8) to (56, 56), corner radius 12
  const double x0 = 8, y0 = 8, x1 = 57, y1 = 57, r = 12;
  cairo_new_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  set_rgb(cr, 255, 201, 77);
  cairo_fill(cr);
  // 3. polygon (16, 44), (28, 30), (36, 38), (48, 20): its closing edge crosses the middle one,
  // so it fills as two triangles
  const double pts[4][2] = {{16, 44}, {28, 30}, {36, 38}, {48, 20}};
  cairo_move_to(cr, pts[0][0] + 0.5, pts[0][1] + 0.5);
  for (int i = 1; i < 4; ++i) cairo_line_to(cr, pts[i][0] + 0.5, pts[i][1] + 0.5);
  cairo_close_path(cr);
  set_rgb(cr, 11, 14, 22);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s.get());
  return s;
}

}  // namespace

std::uint32_t IconImage::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

IconImage draw_icon() {
  Surface s = draw();
  IconImage img;
  img.width = cairo_image_surface_get_width(s.get());
  img.height = cairo_image_surface_get_height(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const unsigned char* data = cairo_image_surface_get_data(s.get());
  img.rgb.reserve(static_cast<std::size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < img.width; ++x) {
      img.rgb.push_back(static_cast<std::uint8_t>(row[x] >> 16));
      img.rgb.push_back(static_cast<std::uint8_t>(row[x] >> 8));
      img.rgb.push_back(static_cast<std::uint8_t>(row[x]));
    }
  }
  return img;
}

bool write_icon_png(const std::filesystem::path& file) {
  Surface s = draw();
  return cairo_surface_write_to_png(s.get(), file.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace brontix
