#pragma once
// WebDriver automation (the program's --automation switch): WebKitWebDriver's session drives
// the main view.
#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace murlowen::shell {

// Lets `context` be automated. A session names the application `product_name` at the program's
// version and drives the view `main_view` returns (null: none).
void allow_automation(WebKitWebContext* context, std::string product_name,
                      std::function<WebKitWebView*()> main_view);

}  // namespace murlowen::shell
