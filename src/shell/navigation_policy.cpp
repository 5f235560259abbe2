#include "shell/navigation_policy.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/builtin_config.hpp"
#include "util/log.hpp"

namespace murlowen::shell {
namespace {

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& config = *static_cast<const BuiltInConfig*>(data);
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
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !config.is_own_origin(target)) {
    util::log_err("[shell] refused navigation to " + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void keep_to_own_pages(WebKitWebView* view, const BuiltInConfig& config) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy),
                   const_cast<BuiltInConfig*>(&config));
}

}  // namespace murlowen::shell
