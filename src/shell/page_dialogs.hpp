#pragma once
// The page's alert, confirm and prompt shown as the application's own GTK dialogs: titled with
// the product's name and modal to the page's window, instead of WebKit's generic
// "JavaScript - <address>" dialog.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace murlowen::shell {

// Answers `view`'s script dialogs with dialogs transient for `window`. The view and the window
// must outlive the connection (the window holds the view).
void show_page_dialogs_as_own(WebKitWebView* view, GtkWindow* window, const std::string& title);

}  // namespace murlowen::shell
