/*
 * Receives script messages from the pages and routes them to commands, built-in facilities or
 * plug-ins. A message is first stored in pending_ under a fresh id, and a responder bound to that
 * id travels with the request. Calling the responder turns the outcome into JSON text and brings
 * it to the main thread, where the stored reply is completed and its entry removed. A plug-in can
 * also send messages over channels named in its arguments.
 */
#include "shell/bridge_router.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "app_handle.hpp"
#include "commands/command_table.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtin_config.hpp"
#include "shell/main_queue.hpp"
#include "shell/permissions.hpp"
#include "shell/web_window.hpp"

namespace murlowen::shell {
namespace {

namespace glib = platform::glib;
using util::Json;
using util::OrderedJson;

// The string property `name` of a request object; nothing when it is not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  // A missing property reads as undefined, which is not a string, so it gives nothing as well.
  const glib::Object<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!jsc_value_is_string(value.get())) return std::nullopt;
  const glib::String text(jsc_value_to_string(value.get()));
  return std::string(text ? text.get() : "");
}

}  // namespace

// channels_ is built from the member deps_, not from the parameter, which has been moved from by
// then; deps_ must therefore be declared before channels_.
BridgeRouter::BridgeRouter(Deps deps) : deps_(std::move(deps)), channels_(deps_.queue) {}

BridgeRouter::~BridgeRouter() {
  // Plug-ins go first, while the rest of the router still exists, because the callbacks they were
  // given point back to it. Disconnecting the handlers keeps a content manager that outlives the
  // router from calling on_message with a dead Source.
  plugins_.clear();
  pending_.clear();
  for (auto& attachment : attachments_) {
    g_signal_handler_disconnect(attachment.content.get(), attachment.handler);
  }
}

void BridgeRouter::set_plugins(std::vector<std::unique_ptr<Plugin>> plugins) {
  plugins_ = std::move(plugins);
}

void BridgeRouter::attach(WebKitUserContentManager* content, const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kMessageHandlerName, nullptr);
  // The signal keeps a raw pointer to the Source, so each one has its own heap allocation: when
  // the vector grows, the address stays the same.
  sources_.push_back(std::make_unique<Source>(Source{this, label}));
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  const gulong handler = g_signal_connect(
      content, signal.c_str(), G_CALLBACK(&BridgeRouter::on_message), sources_.back().get());
  attachments_.push_back(Attachment{glib::add_ref(content), handler});
}

gboolean BridgeRouter::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* source = static_cast<Source*>(data);
  BridgeRouter* router = source->router;
  const std::uint64_t id = router->next_request_++;
  // The added references keep the context and the reply alive after this handler returns, so the
  // answer may come later. The entry is made before the checks, so that refusals take the same way
  // back.
  router->pending_[id] =
      PendingReply{glib::add_ref(jsc_value_get_context(value)),
                   glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>(
                       webkit_script_message_reply_ref(reply))};
  Responder respond = router->make_responder(id);

  WebWindow* window = router->deps_.find_window(source->label);
  const char* uri = window != nullptr ? webkit_web_view_get_uri(window->view()) : nullptr;
  // Tested for each message, since the view may have moved to another page after attach.
  if (uri == nullptr || !router->deps_.config.is_own_origin(uri)) {
    respond(util::Error("the bridge answers only the application's own pages"));
    return TRUE;
  }
  if (!jsc_value_is_object(value)) {
    respond(util::Error("malformed request"));
    return TRUE;
  }
  const auto cmd = string_property(value, "cmd");
  const auto args_text = string_property(value, "args");
  if (!cmd || !args_text) {
    respond(util::Error("malformed request"));
    return TRUE;
  }
  auto args = util::parse_json(*args_text);
  if (!args || !(args->is_object() || args->is_null())) {
    respond(util::Error("malformed request: the arguments must be a JSON object"));
    return TRUE;
  }
  // Null arguments become an empty object, so the handlers can look up keys without a special
  // case.
  Json object = args->is_null() ? Json::object() : std::move(*args);
  router->route(source->label, *cmd, std::move(object), std::move(respond));
  return TRUE;
}

Responder BridgeRouter::make_responder(std::uint64_t request_id) {
  // Answers once, from any thread; the reply itself is sent on the main thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<MainQueue> weak = deps_.queue;
  BridgeRouter* router = this;
  return [weak, router, request_id, answered](util::Result<OrderedJson> outcome) {
    // Copies of the responder share this flag: the first call wins, and a later one, such as an
    // error after an answer, is ignored.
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
          [router, request_id, text = std::move(text)] { router->answer(request_id, text); });
    }
  };
}

void BridgeRouter::answer(std::uint64_t request_id, const std::string& reply_text) {
  const auto it = pending_.find(request_id);
  if (it == pending_.end()) return;
  {
    // The inner scope releases this value before the erase below drops the context it was made in.
    const glib::Object<JSCValue> value(
        jsc_value_new_string(it->second.context.get(), reply_text.c_str()));
    webkit_script_message_reply_return_value(it->second.reply.get(), value.get());
  }
  pending_.erase(it);
}

void BridgeRouter::route(const std::string& label, const std::string& cmd, Json args,
                         Responder respond) {
  const std::string_view prefix = "plugin:";
  if (cmd.compare(0, prefix.size(), prefix) != 0) {
    if (!deps_.commands.dispatch(cmd, args, respond, deps_.app)) {
      respond(util::Error(fmt::format("command {} not found", cmd)));
    }
    return;
  }
  const auto bar = cmd.find('|');
  if (bar == std::string::npos) {
    respond(util::Error(fmt::format("command {} not found", cmd)));
    return;
  }
  // In "plugin:window|set_size" the bar is at 13, so facility takes 13 - 7 = 6 characters,
  // "window", and op is "set_size".
  const std::string facility = cmd.substr(prefix.size(), bar - prefix.size());
  const std::string op = cmd.substr(bar + 1);
  // Permission is checked before the facility is looked up, so one that is not allowed is refused
  // whether or not it exists.
  if (!deps_.config.permissions.allows(label, facility, op)) {
    respond(util::Error(PermissionSet::refusal(label, facility, op)));
    return;
  }
  // The built-in names are matched first, so a plug-in with the same name would not be reached.
  if (facility == "app") return answer_app_op(deps_.config, op, respond);
  if (facility == "window") return answer_window_op(deps_.find_window(label), op, args, respond);
  if (facility == "event") return answer_event_op(deps_.app, op, args, respond);
  for (auto& plugin : plugins_) {
    if (plugin->name() == facility) {
      return call_plugin(*plugin, label, facility, op, std::move(args), respond);
    }
  }
  respond(util::Error(fmt::format("plugin {} is not available", facility)));
}

void BridgeRouter::call_plugin(Plugin& plugin, const std::string& label,
                               const std::string& facility, const std::string& op, Json args,
                               const Responder& respond) {
  // A channel named in the arguments ends after the call's answer.
  const std::vector<std::string> channels = channels_in(args);
  Responder finish = respond;
  if (!channels.empty()) {
    // The label and channel names are copied, since the answer may come long after this call has
    // returned.
    finish = [this, label, channels, respond](util::Result<OrderedJson> outcome) {
      respond(std::move(outcome));
      for (const auto& channel : channels)
        channels_.send(label, channel, OrderedJson{{"end", true}});
    };
  }
  PluginCall call;
  call.op = op;
  // The move has to follow channels_in, which still reads the arguments above.
  call.args = std::move(args);
  call.window_label = label;
  call.respond = finish;
  call.send_channel = [this, label](const std::string& channel, const OrderedJson& message) {
    channels_.send(label, channel, message);
  };
  try {
    plugin.handle(std::move(call));
  } catch (const std::exception& e) {
    // The call holds a copy of finish, so this one is still usable after the move. If the plug-in
    // had already answered before it threw, the responder's shared flag drops this error.
    finish(util::Error(fmt::format("plugin:{}|{} failed: {}", facility, op, e.what())));
  }
}

}  // namespace murlowen::shell
