#pragma once
// A shell plug-in answers the page's `plugin:<name>|<op>` calls. The shell checks the permission
// set before a call reaches the plug-in, so plug-ins only validate their arguments.
#include <functional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::shell {

struct PluginCall {
  std::string op;            // the part after "plugin:<name>|"
  util::Json args;           // the call's argument object
  std::string window_label;  // the calling window: "main" or "dictation"
  // Answers the call exactly once, from any thread.
  std::function<void(util::Result<util::OrderedJson>)> respond;
  // Sends one message on a progress channel named in the arguments ("__CHANNEL__:<id>"); the
  // shell numbers the messages of each channel in sending order. Safe from any thread.
  std::function<void(const std::string& channel, const util::OrderedJson& message)> send_channel;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Handles one call; may answer later from another thread.
  virtual void handle(PluginCall call) = 0;
};

}  // namespace murlowen::shell
