#pragma once
// The tray icon "murlowen-tray" with its two-item menu, exported as a StatusNotifierItem.
#include <functional>
#include <memory>
#include <string>

#include "platform/glib_handles.hpp"
#include "util/result.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace murlowen::shell {

class Tray {
 public:
  // `icon` is an icon theme name or an image file's absolute path. `on_item` gets the chosen
  // item's id ("show" or "quit") on the main thread.
  static util::Result<std::unique_ptr<Tray>> create(
      const std::string& icon, std::function<void(const std::string&)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  struct Item {
    Tray* tray;
    std::string id;
  };
  platform::glib::Object<AppIndicator> indicator_;
  platform::glib::Object<GtkWidget> menu_;  // a GtkMenu
  std::function<void(const std::string&)> on_item_;
  std::unique_ptr<Item> items_[2];
};

}  // namespace murlowen::shell
