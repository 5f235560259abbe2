#pragma once
// The running shell: the web context, both windows, the page bridge, the plug-ins, the tray and
// the shortcut. Lives on the GTK main thread; `app()` is the application handle the back end
// uses from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.hpp"
#include "config.hpp"
#include "platform/glib_handles.hpp"
#include "shell/builtin_config.hpp"
#include "shell/media_server.hpp"
#include "shell/page_reloads.hpp"
#include "shell/plugin.hpp"
#include "shell/quit_road.hpp"
#include "shell/recording_join.hpp"
#include "shell/setup_hook.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;

namespace murlowen {
struct AppState;
class Runtime;
namespace commands {
class CommandTable;
}
namespace platform {
class GlobalHotkey;
}
}  // namespace murlowen

namespace murlowen::shell {

class BridgeRouter;
class MainQueue;
class Tray;
class WebWindow;

struct ShellOptions {
  // Lets WebKitWebDriver drive the main view (the program's --automation switch).
  bool automation = false;
  // The setup step's tray icon and global shortcut (tests that share one X display turn the
  // shortcut off: only one program can hold it).
  bool tray = true;
  bool shortcut = true;
  // Serve the pages from this folder instead of the embedded front end (tests).
  std::optional<std::filesystem::path> page_root;
  // The application data folder instead of the XDG one (tests).
  std::optional<std::filesystem::path> app_data_dir;
  // The program's cache folder instead of the XDG one, `murlowen` in $XDG_CACHE_HOME (tests).
  std::optional<std::filesystem::path> cache_dir;
  // How a page whose web process died is loaded again (tests shorten it).
  PageReloadPolicy page_reloads = {};
  // How long a quit waits for a recording to be finished and stored before it ends anyway.
  std::chrono::milliseconds quit_bound = kQuitBound;
};

using PluginFactory = std::function<std::vector<std::unique_ptr<Plugin>>(AppHandle&)>;

struct ShellDeps {
  AppState& state;
  const commands::CommandTable& commands;
  Runtime& runtime;
  config::Settings settings;
  PluginFactory make_plugins;
  // Run in order at the end of the setup step; what they return lives until the shell ends.
  std::vector<SetupHook> setup_hooks = {};
  // Joins a recording whose join failed, for the players (none: such recordings play in part).
  JoinRecording join_recording = {};
};

class Shell {
 public:
  // Opens the display, builds the web context and both windows and starts loading their pages.
  static util::Result<std::unique_ptr<Shell>> create(ShellDeps deps, ShellOptions options,
                                                     BuiltInConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The setup step: tray, shortcut, then the setup hooks (registration task, push-to-talk
  // listener), in this order.
  util::Result<void> setup();
  // Runs the event loop until the application exits; returns the exit code.
  int run();

  AppHandle& app();
  WebWindow* window(std::string_view label);
  bool page_loaded(std::string_view label) const;
  std::optional<int> exit_code() const { return exit_code_; }
  const BuiltInConfig& config() const { return config_; }

  // The handlers of the tray menu, the shortcut and the window-close rule. `event_time` is the
  // X server time of the key press (0: unknown).
  void on_tray_item(const std::string& id);
  void on_shortcut(std::uint32_t event_time = 0);
  // Shows the main window and gives it the focus, as "Show Murlowen" does.
  void show_main(std::uint32_t event_time = 0);
  // The tray's Quit, SIGTERM, SIGINT and SIGHUP: the recording is finished and stored, then the
  // loop ends with 0.
  void quit();

 private:
  class App;
  struct ViewSlot {
    Shell* shell;
    std::string label;
    PageReloads reloads;
    platform::glib::Source pending_reload;  // attached while a reload waits; destroyed with it
    ~ViewSlot() {
      if (pending_reload) g_source_destroy(pending_reload.get());
    }
  };

  Shell(ShellDeps deps, ShellOptions options, BuiltInConfig config);
  util::Result<void> build();
  // The views and their windows (web_views.cpp).
  void open_windows();
  WebKitWebView* make_view(const WindowConfig& window, WebKitWebView* related);
  // A view's web process died: load its page again after a pause, or give up and say why.
  static void on_web_process_died(ViewSlot& slot, int reason);
  std::filesystem::path data_dir() const;
  void deliver_script(const std::string& target, std::string script);
  void request_exit(int code);

  ShellDeps deps_;
  ShellOptions options_;
  BuiltInConfig config_;
  std::unique_ptr<App> app_;
  std::shared_ptr<MainQueue> queue_;
  platform::glib::Object<WebKitWebContext> context_;
  platform::glib::Object<WebKitSettings> settings_;
  std::unique_ptr<BridgeRouter> router_;
  std::unique_ptr<MediaServer> media_;
  std::vector<std::unique_ptr<ViewSlot>> slots_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, bool, std::less<>> loaded_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<platform::GlobalHotkey> hotkey_;
  std::unique_ptr<QuitRoad> quit_;
  std::vector<unsigned> signal_sources_;
  platform::glib::Owned<GMainLoop, g_main_loop_unref> loop_;
  std::optional<int> exit_code_;
  // What the setup hooks started; ended first when the shell goes.
  std::vector<std::shared_ptr<void>> setup_handles_;
};

}  // namespace murlowen::shell
