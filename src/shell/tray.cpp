#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace murlowen::shell {
namespace {

constexpr const char* kTrayId = "murlowen-tray";

}  // namespace

util::Result<std::unique_ptr<Tray>> Tray::create(const std::string& icon,
                                                 std::function<void(const std::string&)> on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);

  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return util::Error("tray menu: cannot be created");
  tray->menu_ = platform::glib::sink(menu);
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

  // A drawn icon is named by its absolute file rather than through an icon theme path: the
  // indicator's fallback for desktops without a tray host walks the theme's search path past its
  // end whenever a theme path is set.
  AppIndicator* indicator =
      app_indicator_new(kTrayId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return util::Error("tray icon: cannot be created");
  tray->indicator_.reset(indicator);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  if (indicator_) {
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
  }
  if (menu_) {
    gtk_widget_destroy(menu_.get());
    menu_.reset();
  }
}

}  // namespace murlowen::shell
