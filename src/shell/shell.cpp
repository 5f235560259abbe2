/*
 * Builds the shell on top of GTK, runs its main loop and takes it down again. `create` initialises
 * GTK and calls `build`, which sets up the script queue, the quit sequence, the signal sources,
 * the web context and the bridge router before the windows open and their pages load. `run` then
 * blocks in the GLib loop until `request_exit` stores a code and stops it. Events, exits and quits
 * requested through the nested application handle go through the queue.
 */
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include "app_paths.hpp"
#include "shell/automation.hpp"
#include "shell/bridge_router.hpp"
#include "shell/main_queue.hpp"
#include "shell/old_webview_cache.hpp"
#include "shell/platform/x11_hotkey.hpp"
#include "shell/tray.hpp"
#include "shell/uri_schemes.hpp"
#include "shell/web_context.hpp"
#include "shell/web_window.hpp"
#include "util/log.hpp"

namespace murlowen::shell {

using util::Json;
using util::OrderedJson;

// The application handle of the real windows.
class Shell::App final : public AppHandle {
 public:
  explicit App(Shell& shell) : shell_(shell) {}

  // An empty target makes `deliver_script` run the script in every window. The `&&` guard makes it
  // a no-op in a page that has no bridge object yet, and dumping the name as JSON escapes any
  // quotes in it.
  void emit(const std::string& event, const OrderedJson& payload) override {
    shell_.queue_->post_script("", "window.__MURLOWEN__&&window.__MURLOWEN__._dispatch(" +
                                       util::dump_compact(Json(event)) + "," +
                                       util::dump_compact(payload) + ")");
  }
  util::Result<std::filesystem::path> app_data_dir() const override {
    if (shell_.options_.app_data_dir) return *shell_.options_.app_data_dir;
    return resolve_app_data_dir();
  }
  AppState& state() override { return shell_.deps_.state; }
  Runtime& runtime() override { return shell_.deps_.runtime; }
  const config::Settings& settings() const override { return shell_.deps_.settings; }
  void exit(int code) override {
    Shell* shell = &shell_;
    shell_.queue_->post([shell, code] {
      if (!shell->quit_->page_done()) shell->request_exit(code);
    });
  }
  void quit(std::function<void()> last) override {
    Shell* shell = &shell_;
    shell_.queue_->post([shell, last = std::move(last)] { shell->quit_->begin(last); });
  }

 private:
  Shell& shell_;
};

Shell::Shell(ShellDeps deps, ShellOptions options, BuiltInConfig config)
    : deps_(std::move(deps)), options_(std::move(options)), config_(std::move(config)) {}

util::Result<std::unique_ptr<Shell>> Shell::create(ShellDeps deps, ShellOptions options,
                                                   BuiltInConfig config) {
  // X11 first, so a Wayland session runs the program through XWayland, where the global
  // shortcut can be grabbed; a backend the user names in GDK_BACKEND still wins.
  gdk_set_allowed_backends("x11,*");
  // The windows' class, which the desktop entry's StartupWMClass names.
  g_set_prgname("murlowen");
  gdk_set_program_class("Murlowen");
  // `gtk_init` would end the process if no display opens; the checking variant lets `create`
  // return an error instead. The backend list has to be set before this call, because the display
  // is opened here.
  if (!gtk_init_check(nullptr, nullptr)) {
    return util::Error("cannot open the display (is DISPLAY set?)");
  }
  std::unique_ptr<Shell> shell(new Shell(std::move(deps), std::move(options), std::move(config)));
  if (auto built = shell->build(); !built) return std::move(built).error();
  return shell;
}

// A folder that cannot be resolved becomes an empty path, which `build` takes as the sign to skip
// the old cache's removal.
std::filesystem::path Shell::data_dir() const {
  if (auto dir = app_->app_data_dir()) return *dir;
  return {};
}

util::Result<void> Shell::build() {
  app_ = std::make_unique<App>(*this);
  queue_ = MainQueue::create([this](const std::string& target, std::string script) {
    deliver_script(target, std::move(script));
  });
  quit_ = std::make_unique<QuitRoad>(QuitRoad::Deps{*app_, [this] { return page_loaded("main"); },
                                                    [queue = queue_](std::function<void()> task) {
                                                      queue->post(std::move(task));
                                                    }},
                                     options_.quit_bound);
  // The session's logout ends its programs with SIGTERM, Ctrl+C in a terminal sends SIGINT and a
  // closed terminal SIGHUP: each stores a running recording first instead of ending at once.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib calls this from the main loop rather than in signal context, so it may run ordinary
    // code such as `quit`. Continuing keeps the source installed: later signals arrive too, and
    // the stored id stays valid for the destructor.
    signal_sources_.push_back(g_unix_signal_add(
        number,
        +[](gpointer data) -> gboolean {
          static_cast<Shell*>(data)->quit();
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  const std::filesystem::path data = data_dir();
  if (!data.empty()) remove_old_webview_cache(data);
  context_ = make_web_context(
      data,
      options_.cache_dir.value_or(std::filesystem::path(g_get_user_cache_dir()) / "murlowen"));
  AppHandle* app = app_.get();
  const auto app_data = [app] {
    auto dir = app->app_data_dir();
    return dir ? *dir : std::filesystem::path();
  };
  register_schemes(context_.get(),
                   SchemeSources{config_.page_origin, options_.page_root, app_data});
  if (options_.automation) {
    // The window is looked up when the callback runs, since `open_windows` has not been called at
    // this point.
    allow_automation(context_.get(), config_.product_name, [this]() -> WebKitWebView* {
      WebWindow* main = window("main");
      return main != nullptr ? main->view() : nullptr;
    });
  }
  settings_ = make_view_settings();
  auto media = MediaServer::start(app_data, deps_.join_recording);
  if (media) {
    media_ = std::move(*media);
  } else {
    // The players then cannot play; everything else works.
    util::log_err("[shell] " + media.error().chain());
  }

  router_ = std::make_unique<BridgeRouter>(
      BridgeRouter::Deps{config_, deps_.commands, *app_, queue_,
                         [this](std::string_view label) { return window(label); }});
  open_windows();
  router_->set_plugins(deps_.make_plugins ? deps_.make_plugins(*app_)
                                          : std::vector<std::unique_ptr<Plugin>>{});

  // Loading comes last, so the windows, the router and its plug-ins are in place before a page's
  // script can call them.
  for (auto& window : windows_) {
    webkit_web_view_load_uri(window->view(),
                             config_.page_url(config_.window(window->label())).c_str());
  }
  return {};
}

// The order matters. Signal sources go first because they hold a raw `this`, then the hooks' work
// ends and the queue closes. The quit sequence and the router go before the windows they look up,
// and the windows before the web context. `app_` is left to member destruction, so it outlives the
// parts that refer to it.
Shell::~Shell() {
  for (const unsigned source : signal_sources_) g_source_remove(source);
  setup_handles_.clear();
  if (queue_) queue_->close();
  quit_.reset();
  router_.reset();
  hotkey_.reset();
  tray_.reset();
  windows_.clear();
  settings_.reset();
  context_.reset();
}

AppHandle& Shell::app() {
  return *app_;
}

WebWindow* Shell::window(std::string_view label) {
  for (auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

bool Shell::page_loaded(std::string_view label) const {
  const auto it = loaded_.find(label);
  return it != loaded_.end() && it->second;
}

int Shell::run() {
  // An exit requested before the loop exists has nothing to stop, so its stored code is returned
  // here instead of blocking in a new loop.
  if (exit_code_) return *exit_code_;
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  g_main_loop_run(loop_.get());
  return exit_code_.value_or(0);
}

void Shell::quit() {
  quit_->begin([this] { request_exit(0); });
}

// The first code wins: a request with 3 followed by one with 0 ends the run with 3.
void Shell::request_exit(int code) {
  if (!exit_code_) exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_.get());
}

void Shell::deliver_script(const std::string& target, std::string script) {
  for (auto& window : windows_) {
    if (target.empty() || window->label() == target) window->evaluate(script);
  }
}

}  // namespace murlowen::shell
