/*
 * Resolves the tray image in two steps: a theme lookup that writes nothing, then a fallback that
 * draws the quill, encodes it as PNG in a private per-application cache directory and returns its
 * path. A failure while encoding or renaming also removes the partial file.
 */
#include "shell/tray_icon.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/glib_handles.hpp"
#include "shell/platform/quill_icon.hpp"
#include "util/private_files.hpp"

namespace murlowen::shell {

util::Result<std::string> tray_icon(const std::string& app_id) {
  // GTK must be initialised by now, since the default theme belongs to the default screen.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kTrayIconName)) {
    return std::string(kTrayIconName);
  }

  const std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / app_id;
  if (auto created = util::create_private_dirs(dir); !created) {
    return util::Error("tray icon: " + dir.string() + ": " + created.error().cause());
  }
  std::error_code ec;
  const std::filesystem::path file = dir / "murlowen-tray.png";
  // Written beside its final name and renamed, so a running panel never reads half a file.
  const std::filesystem::path partial =
      dir / ("murlowen-tray.png." + std::to_string(::getpid()) + ".part");

  std::vector<std::uint8_t> rgba = platform::draw_panel_quill();
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the vector.
  const platform::glib::Bytes bytes(g_bytes_new(rgba.data(), rgba.size()));
  // Eight bits per sample with alpha makes four bytes per pixel, and the rows carry no padding.
  const platform::glib::Object<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, platform::kQuillSize,
                                platform::kQuillSize, platform::kQuillSize * 4));
  platform::glib::OwnedError error;
  if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", error.out(), nullptr)) {
    std::filesystem::remove(partial, ec);
    return util::Error(std::string("tray icon: ") + error.message());
  }
  // Both names are in one directory, so the rename stays on one file system and replaces an
  // earlier run's image.
  std::filesystem::rename(partial, file, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return util::Error("tray icon: " + file.string() + ": " + ec.message());
  }
  return file.string();
}

}  // namespace murlowen::shell
