/*
 * Answers the page's requests about the application, its windows and its events, choosing by
 * operation name. Each function is a chain of comparisons: the branch that matches checks its
 * arguments, acts, responds and returns, so a request gets one answer. An unknown operation falls
 * through to an error that names it. Arguments are checked before the window is changed, so a bad
 * request leaves it as it was.
 */
#include "shell/bridge_facilities.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <optional>

#include "app_handle.hpp"
#include "shell/builtin_config.hpp"
#include "shell/web_window.hpp"

namespace murlowen::shell {

using util::Json;
using util::OrderedJson;

void answer_app_op(const BuiltInConfig& config, const std::string& op, const Responder& respond) {
  if (op == "version") return respond(OrderedJson(config.version));
  if (op == "name") return respond(OrderedJson(config.product_name));
  if (op == "identifier") return respond(OrderedJson(config.identifier));
  if (op == "shell_version") {
    return respond(
        OrderedJson(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                webkit_get_micro_version())));
  }
  // Null is a successful answer here, unlike an unknown operation, which gets an error.
  if (op == "bundle_type") return respond(OrderedJson(nullptr));
  if (op == "supports_multiple_windows") return respond(OrderedJson(true));
  respond(util::Error(fmt::format("plugin:app|{} is not supported on this system", op)));
}

void answer_event_op(AppHandle& app, const std::string& op, const Json& args,
                     const Responder& respond) {
  // Listening happens inside the page; only emission crosses to the other windows.
  if (op == "listen" || op == "unlisten") return respond(OrderedJson(nullptr));
  if (op == "emit" || op == "emit_to") {
    const auto event = args.find("event");
    // An empty name is refused just like a missing one, before anything is emitted.
    if (event == args.end() || !event->is_string() || event->get<std::string>().empty()) {
      return respond(util::Error("invalid args `event` for plugin:event|emit: expected a name"));
    }
    const auto payload = args.find("payload");
    // Arguments and events use different JSON types, so the payload crosses over as text; a
    // missing payload is emitted as null.
    app.emit(event->get<std::string>(),
             payload == args.end() ? OrderedJson(nullptr) : OrderedJson::parse(payload->dump()));
    return respond(OrderedJson(nullptr));
  }
  respond(util::Error(fmt::format("plugin:event|{} is not supported on this system", op)));
}

void answer_window_op(WebWindow* w, const std::string& op, const Json& args,
                      const Responder& respond) {
  // Has to come first, because the operations below dereference w. A window object that still
  // exists but is no longer alive is refused in the same way.
  if (w == nullptr || !w->alive()) return respond(util::Error("the window is gone"));
  // Gives nothing both for a missing key and for a value of another type, such as "640" in quotes,
  // so one test covers both.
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
    // The bounds come before the cast, because converting a double that does not fit an int is
    // undefined. Adding 0.5 rounds to the nearest pixel, so 640.5 becomes 641, and the lower bound
    // keeps the result at 1 or more.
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
    // The cast drops the fraction towards zero, so -10.7 becomes -10. Negative positions are
    // valid, as on a monitor to the left of the primary one.
    w->set_position(static_cast<int>(*x), static_cast<int>(*y));
    return respond(OrderedJson(nullptr));
  }
  if (op == "set_always_on_top") {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) return bad("value", "expected true or false");
    w->set_always_on_top(value->get<bool>());
    return respond(OrderedJson(nullptr));
  }
  if (op == "set_opaque_shape") {
    const auto shape = args.find("shape");
    const auto ground = args.find("ground");
    GdkRGBA colour{};
    // The colour is required even without a shape, since it is passed to the window in both cases.
    if (ground == args.end() || !ground->is_string() ||
        !gdk_rgba_parse(&colour, ground->get<std::string>().c_str())) {
      return bad("ground", "expected a CSS colour");
    }
    // A missing shape and an explicit null mean the same: no shape.
    if (shape == args.end() || shape->is_null()) {
      w->set_opaque_shape(std::nullopt, colour);
      return respond(OrderedJson(nullptr));
    }
    if (!shape->is_object()) return bad("shape", "expected an object or null");
    // The order of names gives field its meaning: 0 to 3 fill the rectangle and 4 is the radius.
    // The values are gathered first, so the window is called once all five have passed. Unlike in
    // set_size, a width or height of 0 is accepted.
    int field[5] = {};
    const char* names[5] = {"x", "y", "width", "height", "radius"};
    for (int i = 0; i < 5; ++i) {
      const auto it = shape->find(names[i]);
      if (it == shape->end() || !it->is_number() || it->get<double>() < 0 ||
          it->get<double>() > 10000) {
        return bad("shape", "expected x, y, width, height and radius from 0 to 10000");
      }
      field[i] = static_cast<int>(it->get<double>() + 0.5);
    }
    w->set_opaque_shape(RoundedRect{{field[0], field[1], field[2], field[3]}, field[4]}, colour);
    return respond(OrderedJson(nullptr));
  }
  // When there is no monitor to report, the answer is null rather than an error.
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

}  // namespace murlowen::shell
