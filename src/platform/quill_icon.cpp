#include "platform/quill_icon.hpp"

#include <cairo.h>

#include <cstring>

namespace murlowen::platform {

std::vector<std::uint8_t> draw_quill_icon() {
  constexpr int n = kQuillSize;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, n, n);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);

  // The vane: a slim leaf from just above the nib to the tip at the upper right, fuller on the
  // upper side as a feather is.
  cairo_move_to(cr, 14.0, 31.0);
  cairo_curve_to(cr, 15.0, 18.0, 24.0, 7.5, 35.5, 2.5);
  cairo_curve_to(cr, 35.0, 14.0, 28.0, 24.5, 17.0, 31.5);
  cairo_close_path(cr);
  cairo_fill(cr);

  // Notches in the vane where barbs part.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_line_width(cr, 1.1);
  cairo_move_to(cr, 29.5, 15.5);
  cairo_line_to(cr, 33.0, 14.0);
  cairo_move_to(cr, 21.0, 20.0);
  cairo_line_to(cr, 19.5, 16.5);
  cairo_stroke(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  // The shaft, from the nib at the lower left into the vane.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 1.6);
  cairo_move_to(cr, 10.0, 39.5);
  cairo_curve_to(cr, 13.0, 35.0, 17.0, 28.0, 24.0, 19.0);
  cairo_stroke(cr);

  // The nib: a short tapered point.
  cairo_move_to(cr, 9.2, 40.2);
  cairo_line_to(cr, 11.6, 35.6);
  cairo_line_to(cr, 13.4, 37.0);
  cairo_close_path(cr);
  cairo_fill(cr);

  cairo_destroy(cr);
  cairo_surface_flush(surface);

  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4, 0);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      rgba[(static_cast<std::size_t>(y) * n + x) * 4 + 3] = data[y * stride + x];
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

}  // namespace murlowen::platform
