#pragma once
// The facilities the shell answers itself, without a plug-in: `app` (names and versions),
// `window` (the calling window's own operations) and `event` (emission to every window).
#include <functional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::shell {

struct BuiltInConfig;
class WebWindow;

// Answers one request exactly once, from any thread.
using Responder = std::function<void(util::Result<util::OrderedJson>)>;

void answer_app_op(const BuiltInConfig& config, const std::string& op, const Responder& respond);
// `window` is the calling window, or null when it is gone.
void answer_window_op(WebWindow* window, const std::string& op, const util::Json& args,
                      const Responder& respond);
void answer_event_op(AppHandle& app, const std::string& op, const util::Json& args,
                     const Responder& respond);

}  // namespace murlowen::shell
