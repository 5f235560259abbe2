#pragma once
// One top-level window holding one web view, with the operations the page and the tray need.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/glib_handles.hpp"
#include "shell/builtin_config.hpp"
#include "shell/window_shape.hpp"
#include "util/json.hpp"

namespace murlowen::shell {

struct MonitorInfo {
  int x = 0;  // physical pixels
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
  util::OrderedJson to_json() const;
};

class WebWindow {
 public:
  // Takes a floating or new reference to `view` and builds the window around it.
  WebWindow(const WindowConfig& config, WebKitWebView* view);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  bool alive() const { return !destroyed_; }

  void show();
  void hide();
  // Raises the window and asks for the focus with the time of the user action that asked for
  // it; 0 means the action's time is unknown and the display's current time stands for it.
  void focus(std::uint32_t event_time = 0);
  bool is_visible() const;
  bool is_focused() const;
  void set_size(int width, int height);  // logical pixels
  void set_position(int x, int y);       // physical pixels
  void set_always_on_top(bool value);
  int scale_factor() const;
  std::optional<MonitorInfo> current_monitor() const;
  std::optional<MonitorInfo> primary_monitor() const;
  util::OrderedJson inner_size() const;      // physical pixels
  util::OrderedJson outer_position() const;  // physical pixels
  std::string title() const;
  bool is_decorated() const;
  bool is_resizable() const;
  bool is_always_on_top() const { return always_on_top_; }
  // For a transparent window: what its page draws opaquely, and the colour under it, which a
  // screen without a compositor shows instead of the whole window (nothing: the whole window).
  // Followed when a compositor starts or stops.
  void set_opaque_shape(std::optional<RoundedRect> shape, GdkRGBA ground);

  void evaluate(const std::string& script);
  // Puts a message in place of the page, for when the page cannot be shown.
  void show_message(const std::string& text);
  // The message shown instead of the page, empty while the page is there.
  std::string message() const;

 private:
  // A resizable window is kept inside its monitor's work area whenever it is mapped and when
  // the monitors change; a maximised or full-screen one is the window manager's.
  void keep_on_work_area();
  void apply_opaque_shape();

  std::string label_;
  platform::glib::Object<GtkWindow> window_;
  platform::glib::Object<WebKitWebView> view_;
  bool destroyed_ = false;
  bool resizable_ = true;
  bool always_on_top_ = false;
  bool transparent_ = false;
  std::optional<RoundedRect> opaque_shape_;
  GdkRGBA ground_{0, 0, 0, 0};
  gulong destroy_handler_ = 0;
  gulong monitors_handler_ = 0;
  gulong composited_handler_ = 0;
};

}  // namespace murlowen::shell
