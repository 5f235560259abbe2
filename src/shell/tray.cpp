#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include "platform/quill_icon.hpp"

namespace murlowen::shell {
namespace {

constexpr const char* kTrayId = "murlowen-tray";
constexpr const char* kIconName = "murlowen-tray";

}  // namespace

util::Result<std::unique_ptr<Tray>> Tray::create(std::function<void(const std::string&)> on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);

  // The indicator takes its icon from a file, so the drawn quill goes into a private folder that
  // lives as long as the tray.
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("murlowen-tray-XXXXXX", &error);
  if (dir == nullptr) {
    util::Error failure(std::string("tray icon: ") + error->message);
    g_error_free(error);
    return failure;
  }
  tray->icon_dir_ = dir;
  g_free(dir);
  std::vector<std::uint8_t> rgba = platform::draw_quill_icon();
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, platform::kQuillSize,
                               platform::kQuillSize, platform::kQuillSize * 4, nullptr, nullptr);
  const std::string file = (tray->icon_dir_ / (std::string(kIconName) + ".png")).string();
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    util::Error failure(std::string("tray icon: ") + error->message);
    g_error_free(error);
    return failure;
  }

  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return util::Error("tray menu: cannot be created");
  tray->menu_ = g_object_ref_sink(menu);
  const char* ids[2] = {"show", "quit"};
  const char* titles[2] = {"Show Murlowen", "Quit"};
  for (int i = 0; i < 2; ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(titles[i]);
    if (item == nullptr) return util::Error("tray menu: an item cannot be created");
    tray->items_[i] = std::make_unique<Item>(Item{tray.get(), ids[i]});
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* entry = static_cast<Item*>(data);
                       if (entry->tray->on_item_) entry->tray->on_item_(entry->id);
                     }),
                     tray->items_[i].get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }

  // The icon is named by its absolute file rather than through an icon theme path: the
  // indicator's fallback for desktops without a tray host walks the theme's search path past its
  // end whenever a theme path is set.
  AppIndicator* indicator =
      app_indicator_new(kTrayId, file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return util::Error("tray icon: cannot be created");
  tray->indicator_ = indicator;
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(static_cast<AppIndicator*>(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(static_cast<GtkWidget*>(menu_));
    g_object_unref(menu_);
  }
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);
  }
}

}  // namespace murlowen::shell
