#pragma once
// The running shell: the web context, both windows, the page bridge, the plug-ins, the tray and
// the shortcut. Lives on the GTK main thread; `app()` is the application handle the back end
// uses from any thread.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "config.hpp"
#include "runtime.hpp"
#include "shell/builtin_config.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugin.hpp"
#include "shell/setup_hook.hpp"
#include "shell/web_window.hpp"

namespace murlowen::platform {
class GlobalHotkey;
}

namespace murlowen::shell {

class Tray;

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

 private:
  class App;
  struct ViewSlot {
    Shell* shell;
    std::string label;
  };
  using Responder = std::function<void(util::Result<util::OrderedJson>)>;

  Shell(ShellDeps deps, ShellOptions options, BuiltInConfig config);
  util::Result<void> build();
  WebKitWebView* make_view(const WindowConfig& window, WebKitWebView* related);
  std::filesystem::path data_dir() const;

  // The bridge.
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_request(const std::string& label, const std::string& cmd, util::Json args,
                      Responder respond);
  void handle_app_op(const std::string& op, Responder& respond);
  void handle_window_op(const std::string& label, const std::string& op, const util::Json& args,
                        Responder& respond);
  void handle_event_op(const std::string& op, const util::Json& args, Responder& respond);
  Responder make_responder(std::uint64_t request_id);
  void answer(std::uint64_t request_id, const std::string& reply_text);
  void send_channel(const std::string& label, const std::string& channel,
                    const util::OrderedJson& message);
  void deliver_script(const std::string& target, std::string script);

  // Pages and navigation.
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  void request_exit(int code);

  ShellDeps deps_;
  ShellOptions options_;
  BuiltInConfig config_;
  std::unique_ptr<App> app_;
  std::shared_ptr<MainQueue> queue_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::vector<std::unique_ptr<ViewSlot>> slots_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, bool, std::less<>> loaded_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<platform::GlobalHotkey> hotkey_;
  GMainLoop* loop_ = nullptr;
  std::optional<int> exit_code_;
  // What the setup hooks started; ended first when the shell goes.
  std::vector<std::shared_ptr<void>> setup_handles_;

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::map<std::uint64_t, PendingReply> pending_;
  std::uint64_t next_request_ = 1;

  std::mutex channel_mutex_;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> channel_next_;
};

}  // namespace murlowen::shell
