#pragma once
// What a view may navigate to: only the application's own pages, in the view itself.
typedef struct _WebKitWebView WebKitWebView;

namespace murlowen::shell {

struct BuiltInConfig;

// Refuses, for `view`, every navigation away from `config`'s page origin and every new window;
// `config` outlives the view.
void keep_to_own_pages(WebKitWebView* view, const BuiltInConfig& config);

}  // namespace murlowen::shell
