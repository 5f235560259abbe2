#pragma once
// The page bridge's router: takes each request a page posts, checks that it comes from the
// application's own page and that the window's permission set allows it, routes it to the
// command table, a plug-in or a facility the shell answers itself, and sends the answer back to
// the page exactly once.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib_handles.hpp"
#include "shell/bridge_facilities.hpp"
#include "shell/plugin.hpp"
#include "shell/progress_channels.hpp"

namespace murlowen::commands {
class CommandTable;
}

namespace murlowen::shell {

class MainQueue;

class BridgeRouter {
 public:
  struct Deps {
    const BuiltInConfig& config;
    const commands::CommandTable& commands;
    AppHandle& app;
    std::shared_ptr<MainQueue> queue;
    // The window labelled so, or null.
    std::function<WebWindow*(std::string_view label)> find_window;
  };

  explicit BridgeRouter(Deps deps);
  // Ends the plug-ins, then drops the replies still unanswered. Main thread, with the queue
  // already closed.
  ~BridgeRouter();
  BridgeRouter(const BridgeRouter&) = delete;
  BridgeRouter& operator=(const BridgeRouter&) = delete;

  void set_plugins(std::vector<std::unique_ptr<Plugin>> plugins);
  // Takes the requests that window `label`'s page posts to `content`'s message handler.
  void attach(WebKitUserContentManager* content, const std::string& label);

 private:
  struct Source {
    BridgeRouter* router;
    std::string label;
  };
  struct Attachment {
    platform::glib::Object<WebKitUserContentManager> content;
    gulong handler;
  };
  // Declared so that the reply goes before its context.
  struct PendingReply {
    platform::glib::Object<JSCContext> context;
    platform::glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  };

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void route(const std::string& label, const std::string& cmd, util::Json args, Responder respond);
  void call_plugin(Plugin& plugin, const std::string& label, const std::string& facility,
                   const std::string& op, util::Json args, const Responder& respond);
  Responder make_responder(std::uint64_t request_id);
  void answer(std::uint64_t request_id, const std::string& reply_text);

  Deps deps_;
  ProgressChannels channels_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<Attachment> attachments_;
  std::map<std::uint64_t, PendingReply> pending_;
  std::uint64_t next_request_ = 1;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace murlowen::shell
