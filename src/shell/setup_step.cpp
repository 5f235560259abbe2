// The setup step and what it wires: the tray and its menu, the global shortcut, then the setup
// hooks of other subsystems.
#include "shell/platform/x11_hotkey.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/tray_icon.hpp"
#include "shell/web_window.hpp"

namespace murlowen::shell {

util::Result<void> Shell::setup() {
  // A regular application with a window list entry is what GTK gives by default.
  if (options_.tray) {
    auto icon = tray_icon(config_.identifier);
    if (!icon) return std::move(icon).error();
    auto tray = Tray::create(*icon, [this](const std::string& id) { on_tray_item(id); });
    if (!tray) return std::move(tray).error();
    tray_ = std::move(*tray);
  }
  if (options_.shortcut) {
    auto hotkey = platform::GlobalHotkey::grab_super_shift(
        "AB05", [this](std::uint32_t time) { on_shortcut(time); });
    if (!hotkey) return std::move(hotkey).error();
    hotkey_ = std::move(*hotkey);
  }
  for (const auto& hook : deps_.setup_hooks) setup_handles_.push_back(hook(app()));
  return {};
}

void Shell::show_main(std::uint32_t event_time) {
  if (WebWindow* main = window("main")) {
    main->show();
    main->focus(event_time);
  }
}

void Shell::on_tray_item(const std::string& id) {
  if (id == "show") {
    show_main(0);
  } else if (id == "quit") {
    quit();
  }
}

void Shell::on_shortcut(std::uint32_t event_time) {
  WebWindow* main = window("main");
  if (main == nullptr) return;
  if (main->is_visible() && main->is_focused()) {
    main->hide();
  } else {
    show_main(event_time);
  }
}

}  // namespace murlowen::shell
