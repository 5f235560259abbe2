/*
 * Names the theme's icon when it has one for app_id, and otherwise hands GTK five drawn bitmaps as
 * a list.
 */
#include "shell/window_icons.hpp"

#include <gtk/gtk.h>

#include "platform/glib_handles.hpp"
#include "shell/platform/quill_icon.hpp"

namespace murlowen::shell {

void use_application_icon(const std::string& app_id) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), app_id.c_str())) {
    gtk_window_set_default_icon_name(app_id.c_str());
    return;
  }
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128}) {
    std::vector<std::uint8_t> rgba = platform::draw_app_icon(size);
    // g_bytes_new copies the pixels, so rgba can go at the end of each pass while the pixbuf lives
    // on.
    const platform::glib::Bytes bytes(g_bytes_new(rgba.data(), rgba.size()));
    icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           size, size, size * 4));
  }
  gtk_window_set_default_icon_list(icons);
  // GTK holds its own references to the pixbufs.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace murlowen::shell
