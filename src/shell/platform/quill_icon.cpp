#include "shell/platform/quill_icon.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murlowen::platform {

std::vector<std::uint8_t> draw_quill_mask(int size) {
  const int n = size;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, n, n);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
  // The drawing is made on the tray's 44-pixel grid.
  if (size != kQuillSize) cairo_scale(cr, size / double(kQuillSize), size / double(kQuillSize));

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

  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(n) * n, 0);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) alpha[static_cast<std::size_t>(y) * n + x] = data[y * stride + x];
  }
  cairo_surface_destroy(surface);
  return alpha;
}

std::vector<std::uint8_t> draw_quill_icon() {
  constexpr int n = kQuillSize;
  const std::vector<std::uint8_t> alpha = draw_quill_mask(n);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4, 0);
  for (std::size_t i = 0; i < alpha.size(); ++i) rgba[i * 4 + 3] = alpha[i];
  return rgba;
}

std::vector<std::uint8_t> draw_panel_quill() {
  constexpr int n = kQuillSize;
  const std::vector<std::uint8_t> fill = draw_quill_mask(n);
  // A one-pixel dark rim around a light quill keeps it readable on dark and light panels alike.
  std::vector<std::uint8_t> rim(fill.size(), 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      std::uint8_t most = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= n || sy >= n) continue;
          most = std::max(most, fill[static_cast<std::size_t>(sy) * n + sx]);
        }
      }
      rim[static_cast<std::size_t>(y) * n + x] = most;
    }
  }
  constexpr double light = 0xee, dark = 0x2e;
  std::vector<std::uint8_t> rgba(fill.size() * 4, 0);
  for (std::size_t i = 0; i < fill.size(); ++i) {
    const double f = fill[i] / 255.0, r = rim[i] / 255.0;
    const double a = f + r * (1.0 - f);
    if (a <= 0.0) continue;
    const auto grey = static_cast<std::uint8_t>((light * f + dark * r * (1.0 - f)) / a + 0.5);
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = grey;
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(a * 255.0 + 0.5);
  }
  return rgba;
}

std::vector<std::uint8_t> draw_app_icon(int size) {
  // The page icon's paper and ink: a cream rounded square with the quill in brown.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size, r = s * 7.0 / 32.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0xf6 / 255.0, 0xf3 / 255.0, 0xec / 255.0);
  cairo_fill(cr);
  // The quill fills the square's middle, a little inset from its edges.
  const int inner = std::max(1, static_cast<int>(s * 0.86));
  const std::vector<std::uint8_t> alpha = draw_quill_mask(inner);
  // Cairo's image rows may be longer than the width.
  const int mask_stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, inner);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(mask_stride) * inner, 0);
  for (int y = 0; y < inner; ++y) {
    std::copy_n(alpha.begin() + static_cast<std::ptrdiff_t>(y) * inner, inner,
                rows.begin() + static_cast<std::ptrdiff_t>(y) * mask_stride);
  }
  cairo_surface_t* mask =
      cairo_image_surface_create_for_data(rows.data(), CAIRO_FORMAT_A8, inner, inner, mask_stride);
  const double offset = (s - inner) / 2.0;
  cairo_set_source_rgb(cr, 0x6b / 255.0, 0x3f / 255.0, 0x1f / 255.0);
  cairo_mask_surface(cr, mask, offset, offset);
  cairo_surface_destroy(mask);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  // Cairo keeps premultiplied native-endian ARGB; icons want straight RGBA bytes.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < size; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      out[3] = static_cast<std::uint8_t>(a);
      if (a == 0) continue;
      out[0] = static_cast<std::uint8_t>((((p >> 16) & 0xff) * 255 + a / 2) / a);
      out[1] = static_cast<std::uint8_t>((((p >> 8) & 0xff) * 255 + a / 2) / a);
      out[2] = static_cast<std::uint8_t>(((p & 0xff) * 255 + a / 2) / a);
    }
  }
  cairo_surface_destroy(surface);
  return rgba;
}

}  // namespace murlowen::platform
