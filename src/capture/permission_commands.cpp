/*
 * Connects the permission functions to the command table. The three status commands reply with a
 * fresh reading as JSON, while the settings commands reply with null or the error from opening the
 * page.
 */
#include "capture/permission_commands.hpp"

#include "capture/permission.hpp"

namespace murlowen::capture {

void bind_permission_commands(commands::CommandTable& table) {
  using commands::Call;
  using commands::Outcome;
  table.set_body("recording_permission_status", [](const Call&) -> Outcome {
    return permission::to_json(permission::read_status());
  });
  table.set_body("request_microphone_permission", [](const Call&) -> Outcome {
    // Asks the server once for the log; the reply below comes from a second probe.
    permission::request_microphone_access();
    return permission::to_json(permission::read_status());
  });
  // Nothing to ask for: the record is read again, as after a request.
  table.set_body("request_screen_recording_permission", [](const Call&) -> Outcome {
    return permission::to_json(permission::read_status());
  });
  // Builds one handler per anchor. The handler keeps the bare pointer, so an anchor must outlive
  // the table, as the string literals below do.
  const auto pane = [](const char* anchor) {
    return [anchor](const Call&) -> Outcome {
      auto opened = permission::open_privacy_settings(anchor);
      if (!opened) return std::move(opened).error();
      return util::OrderedJson(nullptr);
    };
  };
  table.set_body("open_microphone_settings", pane("Privacy_Microphone"));
  table.set_body("open_screen_recording_settings", pane("Privacy_ScreenCapture"));
  table.set_body("open_accessibility_settings", pane("Privacy_Accessibility"));
}

}  // namespace murlowen::capture
