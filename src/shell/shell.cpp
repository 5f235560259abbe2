#include "shell/shell.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <cstdio>

#include "app_paths.hpp"
#include "platform/x11_hotkey.hpp"
#include "shell/asset_scope.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_source.hpp"
#include "shell/tray.hpp"
#include "shell/tray_icon.hpp"
#include "shell/window_icons.hpp"

namespace murlowen::shell {

using util::Json;
using util::OrderedJson;

// The application handle of the real windows.
class Shell::App final : public AppHandle {
 public:
  explicit App(Shell& shell) : shell_(shell) {}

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
    shell_.queue_->post([shell, code] { shell->request_exit(code); });
  }

 private:
  Shell& shell_;
};

namespace {

constexpr const char* kChannelPrefix = "__CHANNEL__:";

std::optional<std::uint64_t> channel_id(const std::string& channel) {
  const std::string_view prefix = kChannelPrefix;
  if (channel.size() <= prefix.size() || channel.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (std::size_t i = prefix.size(); i < channel.size(); ++i) {
    if (channel[i] < '0' || channel[i] > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(channel[i] - '0');
  }
  return id;
}

// Channel arguments found at the top of a call's argument object.
std::vector<std::string> channels_in(const Json& args) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    if (value.is_string() && channel_id(value.get<std::string>()))
      out.push_back(value.get<std::string>());
  }
  return out;
}

std::string js_string(const char* text) {
  return text != nullptr ? text : "";
}

void finish_with_status(WebKitURISchemeRequest* request, guint status, const std::string& text,
                        const std::string& allow_origin, const char* content_range = nullptr) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  }
  if (content_range != nullptr) {
    soup_message_headers_append(headers, "Content-Range", content_range);
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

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
  if (!gtk_init_check(nullptr, nullptr)) {
    return util::Error("cannot open the display (is DISPLAY set?)");
  }
  std::unique_ptr<Shell> shell(new Shell(std::move(deps), std::move(options), std::move(config)));
  if (auto built = shell->build(); !built) return std::move(built).error();
  return shell;
}

std::filesystem::path Shell::data_dir() const {
  if (auto dir = app_->app_data_dir()) return *dir;
  return {};
}

util::Result<void> Shell::build() {
  app_ = std::make_unique<App>(*this);
  queue_ = MainQueue::create([this](const std::string& target, std::string script) {
    deliver_script(target, std::move(script));
  });

  // Local storage and caches stay with the application's own data, apart from other programs.
  const std::filesystem::path data = data_dir();
  WebKitWebsiteDataManager* manager = nullptr;
  if (data.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string base = (data / "webview").string();
    const std::string cache = (data / "webview-cache").string();
    manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One page that lives as long as the program: little to gain from caching other documents.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kPageScheme, &Shell::on_page_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, asset::kScheme, &Shell::on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset::kScheme);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* shell = static_cast<Shell*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, shell->config_.product_name.c_str());
          webkit_application_info_set_version(info, 0, 2, 7);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             WebWindow* main = static_cast<Shell*>(d)->window("main");
                             return main != nullptr ? main->view() : nullptr;
                           }),
                           shell);
        }),
        this);
  }

  settings_ = webkit_settings_new();
  g_object_ref_sink(settings_);
  // Software compositing halves the web process's memory and costs nothing for this page.
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings_, TRUE);

  use_application_icon(config_.identifier);
  WebKitWebView* main_view = make_view(config_.windows[0], nullptr);
  windows_.push_back(std::make_unique<WebWindow>(config_.windows[0], main_view));
  // The overlay shares the main view's web process.
  WebKitWebView* overlay_view = make_view(config_.windows[1], main_view);
  windows_.push_back(std::make_unique<WebWindow>(config_.windows[1], overlay_view));

  // Closing the main window hides it; the tray and the shortcut bring it back.
  g_signal_connect(windows_[0]->gtk_window(), "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);

  plugins_ =
      deps_.make_plugins ? deps_.make_plugins(*app_) : std::vector<std::unique_ptr<Plugin>>{};

  for (auto& window : windows_) {
    webkit_web_view_load_uri(window->view(),
                             config_.page_url(config_.window(window->label())).c_str());
  }
  return {};
}

WebKitWebView* Shell::make_view(const WindowConfig& window, WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(window.label);
  const std::string own = config_.page_origin + "/*";
  const char* allow[] = {own.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kMessageHandlerName, nullptr);
  slots_.push_back(std::make_unique<ViewSlot>(ViewSlot{this, window.label}));
  ViewSlot* slot = slots_.back().get();
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Shell::on_message), slot);

  GObject* object = nullptr;
  if (related == nullptr) {
    object = G_OBJECT(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
        settings_, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  } else {
    // A related view follows its relative's automation setting.
    object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                              content, "settings", settings_, nullptr));
  }
  g_object_unref(content);
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), slot);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* s = static_cast<ViewSlot*>(data);
                     if (event == WEBKIT_LOAD_STARTED) s->shell->loaded_[s->label] = false;
                     if (event == WEBKIT_LOAD_FINISHED) s->shell->loaded_[s->label] = true;
                   }),
                   slot);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        // A crashed or memory-killed page comes back instead of leaving a blank window.
        std::fprintf(stderr, "[shell] web process ended (%d); reloading the page\n",
                     static_cast<int>(reason));
        webkit_web_view_reload(v);
      }),
      nullptr);
  // Under automation the driver closes the view when its session ends. Without its main window
  // the program has nothing left to drive, so it ends instead of lingering in the tray.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer data) {
                     auto* s = static_cast<ViewSlot*>(data);
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                     if (s->label == "main" && s->shell->options_.automation) {
                       s->shell->request_exit(0);
                     }
                   }),
                   slot);
  return view;
}

Shell::~Shell() {
  setup_handles_.clear();
  if (queue_) queue_->close();
  plugins_.clear();
  hotkey_.reset();
  tray_.reset();
  for (auto& [id, pending] : pending_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  pending_.clear();
  windows_.clear();
  if (settings_ != nullptr) g_object_unref(settings_);
  if (context_ != nullptr) g_object_unref(context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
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
  for (const auto& hook : deps_.setup_hooks) setup_handles_.push_back(hook(*app_));
  return {};
}

int Shell::run() {
  if (exit_code_) return *exit_code_;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return exit_code_.value_or(0);
}

void Shell::request_exit(int code) {
  if (!exit_code_) exit_code_ = code;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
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
    request_exit(0);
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

// ---- the bridge ---------------------------------------------------------------------------

gboolean Shell::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  Shell* shell = slot->shell;
  const std::uint64_t id = shell->next_request_++;
  shell->pending_[id] = PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  Responder respond = shell->make_responder(id);

  WebWindow* window = shell->window(slot->label);
  const char* uri = window != nullptr ? webkit_web_view_get_uri(window->view()) : nullptr;
  if (uri == nullptr || !shell->config_.is_own_origin(uri)) {
    respond(util::Error("the bridge answers only the application's own pages"));
    return TRUE;
  }
  if (!jsc_value_is_object(value)) {
    respond(util::Error("malformed request"));
    return TRUE;
  }
  JSCValue* cmd_value = jsc_value_object_get_property(value, "cmd");
  JSCValue* args_value = jsc_value_object_get_property(value, "args");
  std::string cmd;
  std::string args_text = "{}";
  const bool well_formed = jsc_value_is_string(cmd_value) && jsc_value_is_string(args_value);
  if (well_formed) {
    char* c = jsc_value_to_string(cmd_value);
    char* a = jsc_value_to_string(args_value);
    cmd = js_string(c);
    args_text = js_string(a);
    g_free(c);
    g_free(a);
  }
  g_object_unref(cmd_value);
  g_object_unref(args_value);
  if (!well_formed) {
    respond(util::Error("malformed request"));
    return TRUE;
  }
  auto args = util::parse_json(args_text);
  if (!args || !(args->is_object() || args->is_null())) {
    respond(util::Error("malformed request: the arguments must be a JSON object"));
    return TRUE;
  }
  Json object = args->is_null() ? Json::object() : std::move(*args);
  shell->handle_request(slot->label, cmd, std::move(object), std::move(respond));
  return TRUE;
}

Shell::Responder Shell::make_responder(std::uint64_t request_id) {
  // Answers once, from any thread; the reply itself is sent on the main thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<MainQueue> weak = queue_;
  Shell* shell = this;
  return [weak, shell, request_id, answered](util::Result<OrderedJson> outcome) {
    if (answered->exchange(true)) return;
    OrderedJson envelope;
    if (outcome.ok()) {
      envelope["ok"] = std::move(outcome).value();
    } else {
      envelope["err"] = outcome.error().message();
    }
    std::string text = util::dump_compact(envelope);
    if (auto queue = weak.lock()) {
      queue->run_or_post(
          [shell, request_id, text = std::move(text)] { shell->answer(request_id, text); });
    }
  };
}

void Shell::answer(std::uint64_t request_id, const std::string& reply_text) {
  const auto it = pending_.find(request_id);
  if (it == pending_.end()) return;
  JSCValue* value = jsc_value_new_string(it->second.context, reply_text.c_str());
  webkit_script_message_reply_return_value(it->second.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(it->second.reply);
  g_object_unref(it->second.context);
  pending_.erase(it);
}

void Shell::handle_request(const std::string& label, const std::string& cmd, Json args,
                           Responder respond) {
  const std::string_view prefix = "plugin:";
  if (cmd.compare(0, prefix.size(), prefix) != 0) {
    if (!deps_.commands.dispatch(cmd, args, respond, *app_)) {
      respond(util::Error(fmt::format("command {} not found", cmd)));
    }
    return;
  }
  const auto bar = cmd.find('|');
  if (bar == std::string::npos) {
    respond(util::Error(fmt::format("command {} not found", cmd)));
    return;
  }
  const std::string facility = cmd.substr(prefix.size(), bar - prefix.size());
  const std::string op = cmd.substr(bar + 1);
  if (!config_.permissions.allows(label, facility, op)) {
    respond(util::Error(PermissionSet::refusal(label, facility, op)));
    return;
  }
  if (facility == "app") return handle_app_op(op, respond);
  if (facility == "window") return handle_window_op(label, op, args, respond);
  if (facility == "event") return handle_event_op(op, args, respond);

  for (auto& plugin : plugins_) {
    if (plugin->name() != facility) continue;
    // A channel named in the arguments ends after the call's answer.
    const std::vector<std::string> channels = channels_in(args);
    Responder finish = respond;
    if (!channels.empty()) {
      finish = [this, label, channels, respond](util::Result<OrderedJson> outcome) {
        respond(std::move(outcome));
        for (const auto& channel : channels)
          send_channel(label, channel, OrderedJson{{"end", true}});
      };
    }
    PluginCall call;
    call.op = op;
    call.args = std::move(args);
    call.window_label = label;
    call.respond = finish;
    call.send_channel = [this, label](const std::string& channel, const OrderedJson& message) {
      send_channel(label, channel, message);
    };
    try {
      plugin->handle(std::move(call));
    } catch (const std::exception& e) {
      finish(util::Error(fmt::format("plugin:{}|{} failed: {}", facility, op, e.what())));
    }
    return;
  }
  respond(util::Error(fmt::format("plugin {} is not available", facility)));
}

void Shell::handle_app_op(const std::string& op, Responder& respond) {
  if (op == "version") return respond(OrderedJson(config_.version));
  if (op == "name") return respond(OrderedJson(config_.product_name));
  if (op == "identifier") return respond(OrderedJson(config_.identifier));
  if (op == "shell_version") {
    return respond(
        OrderedJson(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                webkit_get_micro_version())));
  }
  if (op == "bundle_type") return respond(OrderedJson(nullptr));
  if (op == "supports_multiple_windows") return respond(OrderedJson(true));
  respond(util::Error(fmt::format("plugin:app|{} is not supported on this system", op)));
}

void Shell::handle_event_op(const std::string& op, const Json& args, Responder& respond) {
  // Listening happens inside the page; only emission crosses to the other windows.
  if (op == "listen" || op == "unlisten") return respond(OrderedJson(nullptr));
  if (op == "emit" || op == "emit_to") {
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string() || event->get<std::string>().empty()) {
      return respond(util::Error("invalid args `event` for plugin:event|emit: expected a name"));
    }
    const auto payload = args.find("payload");
    app_->emit(event->get<std::string>(),
               payload == args.end() ? OrderedJson(nullptr) : OrderedJson::parse(payload->dump()));
    return respond(OrderedJson(nullptr));
  }
  respond(util::Error(fmt::format("plugin:event|{} is not supported on this system", op)));
}

void Shell::handle_window_op(const std::string& label, const std::string& op, const Json& args,
                             Responder& respond) {
  WebWindow* w = window(label);
  if (w == nullptr || !w->alive()) return respond(util::Error("the window is gone"));
  auto number = [&](const char* key) -> std::optional<double> {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto bad = [&](const char* key, const char* reason) {
    respond(
        util::Error(fmt::format("invalid args `{}` for plugin:window|{}: {}", key, op, reason)));
  };
  auto monitor = [&](std::optional<MonitorInfo> info) {
    respond(info ? info->to_json() : OrderedJson(nullptr));
  };

  if (op == "show") {
    w->show();
    return respond(OrderedJson(nullptr));
  }
  if (op == "hide") {
    w->hide();
    return respond(OrderedJson(nullptr));
  }
  if (op == "set_size") {
    const auto width = number("width");
    const auto height = number("height");
    if (!width || *width < 1 || *width > 100000) return bad("width", "expected a positive number");
    if (!height || *height < 1 || *height > 100000)
      return bad("height", "expected a positive number");
    w->set_size(static_cast<int>(*width + 0.5), static_cast<int>(*height + 0.5));
    return respond(OrderedJson(nullptr));
  }
  if (op == "set_position") {
    const auto x = number("x");
    const auto y = number("y");
    if (!x || std::abs(*x) > 1e6) return bad("x", "expected a number");
    if (!y || std::abs(*y) > 1e6) return bad("y", "expected a number");
    w->set_position(static_cast<int>(*x), static_cast<int>(*y));
    return respond(OrderedJson(nullptr));
  }
  if (op == "set_always_on_top") {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) return bad("value", "expected true or false");
    w->set_always_on_top(value->get<bool>());
    return respond(OrderedJson(nullptr));
  }
  if (op == "current_monitor") return monitor(w->current_monitor());
  if (op == "primary_monitor") return monitor(w->primary_monitor());
  if (op == "is_visible") return respond(OrderedJson(w->is_visible()));
  if (op == "is_focused") return respond(OrderedJson(w->is_focused()));
  if (op == "is_decorated") return respond(OrderedJson(w->is_decorated()));
  if (op == "is_resizable") return respond(OrderedJson(w->is_resizable()));
  if (op == "is_always_on_top") return respond(OrderedJson(w->is_always_on_top()));
  if (op == "scale_factor") return respond(OrderedJson(w->scale_factor()));
  if (op == "inner_size") return respond(w->inner_size());
  if (op == "outer_position") return respond(w->outer_position());
  if (op == "title") return respond(OrderedJson(w->title()));
  respond(util::Error(fmt::format("plugin:window|{} is not supported on this system", op)));
}

void Shell::send_channel(const std::string& label, const std::string& channel,
                         const OrderedJson& message) {
  const auto id = channel_id(channel);
  if (!id) return;
  std::uint64_t index = 0;
  const bool end = message.is_object() && message.size() == 1 && message.contains("end");
  {
    std::lock_guard lock(channel_mutex_);
    auto key = std::make_pair(label, *id);
    index = channel_next_[key]++;
    if (end) channel_next_.erase(key);
  }
  queue_->post_script(
      label, fmt::format("window.__MURLOWEN__&&window.__MURLOWEN__._channel({},{},{})", *id, index,
                         util::dump_compact(message)));
}

void Shell::deliver_script(const std::string& target, std::string script) {
  for (auto& window : windows_) {
    if (target.empty() || window->label() == target) window->evaluate(script);
  }
}

// ---- pages, assets, navigation -----------------------------------------------------------

void Shell::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = load_page(path != nullptr ? path : "/", shell->options_.page_root);
  if (!page) {
    finish_with_status(request, 404, page.error().message(), "");
    return;
  }
  GBytes* bytes = page->bytes();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void Shell::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const std::string& origin = shell->config_.page_origin;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto encoded = asset::path_of_uri(uri != nullptr ? uri : "");
  const std::filesystem::path app_data = shell->data_dir();
  if (!encoded || app_data.empty()) {
    finish_with_status(request, 403, "asset path is outside the allowed scope", origin);
    return;
  }
  const asset::Lookup lookup = asset::resolve(*encoded, app_data / "audio");
  if (lookup.status != asset::Lookup::Status::Ok) {
    finish_with_status(request, lookup.status == asset::Lookup::Status::NotFound ? 404 : 403,
                       lookup.reason, origin);
    return;
  }
  GFile* file = g_file_new_for_path(lookup.file.c_str());
  GError* error = nullptr;
  GFileInputStream* input = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (input == nullptr) {
    finish_with_status(request, 404, std::string("asset cannot be read: ") + error->message,
                       origin);
    g_error_free(error);
    return;
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(lookup.file, ec);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header =
      request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  const asset::RangeRequest range = asset::parse_range(
      range_header != nullptr ? std::optional<std::string_view>(range_header) : std::nullopt, size);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                              "Content-Range, Content-Length, Accept-Ranges");
  if (range.kind == asset::RangeRequest::Kind::Unsatisfiable) {
    g_object_unref(input);
    soup_message_headers_unref(headers);
    const std::string unsatisfied = fmt::format("bytes */{}", size);
    finish_with_status(request, 416, "range not satisfiable", origin, unsatisfied.c_str());
    return;
  }
  guint status = 200;
  std::uint64_t length = size;
  GInputStream* body = G_INPUT_STREAM(input);
  if (range.kind == asset::RangeRequest::Kind::Partial) {
    status = 206;
    length = range.range.length();
    // Read the asked bytes so the answer holds exactly them.
    if (!g_seekable_seek(G_SEEKABLE(input), static_cast<goffset>(range.range.first), G_SEEK_SET,
                         nullptr, &error)) {
      g_error_free(error);
      g_object_unref(input);
      soup_message_headers_unref(headers);
      finish_with_status(request, 500, "asset cannot be read", origin);
      return;
    }
    GBytes* bytes = g_input_stream_read_bytes(G_INPUT_STREAM(input), length, nullptr, &error);
    g_object_unref(input);
    if (bytes == nullptr) {
      g_error_free(error);
      soup_message_headers_unref(headers);
      finish_with_status(request, 500, "asset cannot be read", origin);
      return;
    }
    length = g_bytes_get_size(bytes);
    body = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    const std::string content_range =
        fmt::format("bytes {}-{}/{}", range.range.first, range.range.first + length - 1, size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
  }
  soup_message_headers_append(headers, "Content-Type",
                              asset::content_type_for(lookup.file).c_str());
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response,
                                              asset::content_type_for(lookup.file).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

gboolean Shell::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // The views show only the application's own pages and never open windows of their own; links
  // out go to the system's handler through the page's link rule.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !slot->shell->config_.is_own_origin(target)) {
    std::fprintf(stderr, "[shell] refused navigation to %s\n", target.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace murlowen::shell
