/*
 * Shows a page's alert, confirm and prompt calls as GTK message dialogs on the application's
 * window. The signal handler returns while the dialog is still open, so the pending answer holds a
 * reference that keeps the page waiting. A response records the result and destroys the widget,
 * and that destruction closes the script dialog and lets the page go on.
 */
#include "shell/page_dialogs.hpp"

namespace murlowen::shell {
namespace {

// Owned by the signal connection; the window is only borrowed and must be valid whenever the page
// opens a dialog.
struct Parent {
  GtkWindow* window;
  std::string title;
};

// The page waits for the answer; it is given when the dialog goes, whichever way it goes (a
// button, Escape, or the window being destroyed with its parent).
class PendingAnswer {
 public:
  // The reference is what lets the answer come after the signal handler has returned; without it
  // WebKit would finish the dialog at once.
  explicit PendingAnswer(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~PendingAnswer() {
    webkit_script_dialog_close(dialog_);
    webkit_script_dialog_unref(dialog_);
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  WebKitScriptDialog* dialog() const { return dialog_; }
  // Borrowed from the widget; stays null for an alert or confirm.
  GtkEntry* entry = nullptr;  // the prompt's text field

 private:
  WebKitScriptDialog* dialog_;
};

GtkWidget* build_dialog(const Parent& parent, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The page's message goes in as an argument to "%s", so a percent sign in it is shown as text.
  GtkWidget* widget = gtk_message_dialog_new(
      parent.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(widget), parent.title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  return widget;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // Leaving the page is never asked by our pages; WebKit's own handling stays for it.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  const auto* parent = static_cast<const Parent*>(data);
  GtkWidget* widget = build_dialog(*parent, dialog);
  auto* pending = new PendingAnswer(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the field gives the default response, which build_dialog set to OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))),
                     entry, FALSE, FALSE, 0);
    // Showing the dialog later does not show children added to it, so the entry needs its own
    // call.
    gtk_widget_show(entry);
    pending->entry = GTK_ENTRY(entry);
  }
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer p) {
                     auto* answer = static_cast<PendingAnswer*>(p);
                     const bool ok = response == GTK_RESPONSE_OK;
                     switch (webkit_script_dialog_get_dialog_type(answer->dialog())) {
                       case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         webkit_script_dialog_confirm_set_confirmed(answer->dialog(), ok);
                         break;
                       case WEBKIT_SCRIPT_DIALOG_PROMPT:
                         // Without a text set, a cancelled prompt answers null.
                         if (ok) {
                           webkit_script_dialog_prompt_set_text(answer->dialog(),
                                                                gtk_entry_get_text(answer->entry));
                         }
                         break;
                       default:
                         break;
                     }
                     // Must come last: it frees the pending answer and the entry whose text was
                     // just read.
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  // The handler itself does nothing; its closure's cleanup deletes the pending answer once the
  // widget is destroyed, even if no response came.
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {}), pending,
      +[](gpointer p, GClosure*) { delete static_cast<PendingAnswer*>(p); }, G_CONNECT_DEFAULT);
  gtk_widget_show(widget);
  return TRUE;
}

}  // namespace

void show_page_dialogs_as_own(WebKitWebView* view, GtkWindow* window, const std::string& title) {
  // The closure owns the Parent and frees it when the view drops the connection.
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(&on_script_dialog), new Parent{window, title},
      +[](gpointer p, GClosure*) { delete static_cast<Parent*>(p); }, G_CONNECT_DEFAULT);
}

}  // namespace murlowen::shell
