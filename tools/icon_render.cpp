// Renders the application's icon at the icon theme's sizes into a hicolor tree:
//   icon_render <hicolor folder> <size>...  →  <folder>/<n>x<n>/apps/app.murlowen.desktop.png
// The program draws its window icons with the same code when the theme has none.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/platform/quill_icon.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <hicolor folder> <size>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 8 || size > 1024) {
      std::fprintf(stderr, "bad size %s\n", argv[i]);
      return 2;
    }
    const std::string box = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path dir = root / box / "apps";
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> rgba = murlowen::platform::draw_app_icon(size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                                 size, size * 4, nullptr, nullptr);
    GError* error = nullptr;
    const std::string file = (dir / "app.murlowen.desktop.png").string();
    const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), error->message);
      g_error_free(error);
      return 1;
    }
  }
  return 0;
}
