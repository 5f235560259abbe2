/*
 * Lets a WebDriver session drive the program's main view. allow_automation keeps the product name
 * and the view getter in one heap object; when a session starts it is told the name and version,
 * and its later request for a web view is answered by the getter.
 */
#include "shell/automation.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <string_view>

#include "config.hpp"
#include "platform/glib_handles.hpp"

namespace murlowen::shell {
namespace {

struct Automation {
  std::string product_name;
  std::function<WebKitWebView*()> main_view;
};

// "major.minor.micro" as three numbers; a missing or malformed part reads as 0.
std::array<guint64, 3> version_parts(std::string_view version) {
  // "1.4.0-beta" gives 1, 4, 0 and stops at the dash; "2.5" gives 2, 5, 0.
  std::array<guint64, 3> parts{0, 0, 0};
  std::size_t part = 0;
  for (const char c : version) {
    if (c == '.') {
      // A third dot would lead past the end of the array, so reading ends there.
      if (++part == parts.size()) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<guint64>(c - '0');
    } else {
      break;
    }
  }
  return parts;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
  const auto& automation = *static_cast<const Automation*>(data);
  return automation.main_view ? automation.main_view() : nullptr;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  const platform::glib::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), automation->product_name.c_str());
  const auto version = version_parts(config::kAppVersion);
  webkit_application_info_set_version(info.get(), version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::string product_name,
                      std::function<WebKitWebView*()> main_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The signal closure owns the Automation object and deletes it when the connection goes away.
  // Sessions borrow the same pointer for their own signal, so this connection must outlast them.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(&on_automation_started),
      new Automation{std::move(product_name), std::move(main_view)},
      [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

}  // namespace murlowen::shell
