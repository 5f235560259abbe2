// The page's alert, confirm and prompt under a real X server: each opens the application's own
// GTK dialog, titled "Murlowen" on the X window itself, modal and transient for the page's
// window, and the page gets the answer the user gave (a closed dialog answers as Cancel).
#include <gtest/gtest.h>

#include "shell/web_window.hpp"
#include "shell_harness.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace murlowen::testing {
namespace {

// Walks GTK's list of toplevels and returns the message dialog that is mapped, or null when there
// is none; if several are mapped, the last in the list wins. Null serves the test both as "not up
// yet" and as "gone again".
GtkMessageDialog* shown_message_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* it = tops; it != nullptr; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_MESSAGE_DIALOG(it->data);
    }
  }
  // Only the list itself is freed: the widgets belong to GTK, so the returned dialog is a borrowed
  // pointer.
  g_list_free(tops);
  return found;
}

// Searches the widget tree depth first and returns the first entry, the widget itself included, or
// null. The loop ends on a find instead of returning from inside it, so each level still frees its
// list of children.
GtkEntry* entry_in(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) return GTK_ENTRY(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkEntry* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = entry_in(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  return found;
}

// Reads the name back from the X server, not from GTK's own property; empty if the window has
// none. The widget must be realized, or it has no GdkWindow to ask about.
std::string x_title(GtkWidget* widget) {
  GdkWindow* w = gtk_widget_get_window(widget);
  char* name = nullptr;
  std::string out;
  if (XFetchName(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), &name) != 0 && name != nullptr) {
    out = name;
    XFree(name);
  }
  return out;
}

// Reads the transient-for hint from the X server; 0 when the window carries none.
Window x_transient_for(GtkWidget* widget) {
  GdkWindow* w = gtk_widget_get_window(widget);
  Window parent = 0;
  XGetTransientForHint(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), &parent);
  return parent;
}

// Ok and Cancel are sent as dialog responses, Close as a request to close the window.
enum class Answer { Ok, Cancel, Close };

// A null typed leaves the prompt's default in place. page_gets is the script's result as text in
// JSON form: a string keeps its quotes ("standup" with them), while true, false and null stand
// bare.
struct Case {
  const char* name;
  const char* script;
  const char* message;
  GtkMessageType type;
  const char* typed;  // text typed into a prompt's field, or nothing
  Answer answer;
  const char* page_gets;
};

// The cancelled prompt has text typed first, so that null shows the text was dropped. An alert
// returns nothing, so its script returns 'after' to show that the page ran on.
const Case kCases[] = {
    {"confirm accepted", "return confirm('Delete local audio files?');",
     "Delete local audio files?", GTK_MESSAGE_QUESTION, nullptr, Answer::Ok, "true"},
    {"confirm cancelled", "return confirm('Delete local audio files?');",
     "Delete local audio files?", GTK_MESSAGE_QUESTION, nullptr, Answer::Cancel, "false"},
    {"confirm closed", "return confirm('Delete local audio files?');", "Delete local audio files?",
     GTK_MESSAGE_QUESTION, nullptr, Answer::Close, "false"},
    {"prompt answered", "return prompt('이름', '회의');", "이름", GTK_MESSAGE_QUESTION, "주간 회의",
     Answer::Ok, "\"주간 회의\""},
    {"prompt with its default", "return prompt('Name', 'standup');", "Name", GTK_MESSAGE_QUESTION,
     nullptr, Answer::Ok, "\"standup\""},
    {"prompt cancelled", "return prompt('Name', 'standup');", "Name", GTK_MESSAGE_QUESTION,
     "typed then dropped", Answer::Cancel, "null"},
    {"alert", "alert('Saved'); return 'after';", "Saved", GTK_MESSAGE_INFO, nullptr, Answer::Ok,
     "\"after\""},
};

TEST(PageDialogs, AreTheApplicationsOwnModalDialogsAndAnswerThePage) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  shell::WebWindow* main = h.shell().window("main");
  // The X window id below can be read only once the window is realized, which being mapped
  // ensures.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main->gtk_window())); }));
  const Window main_x = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(main->gtk_window())));

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Started without waiting for its result: the script stays inside the dialog call until the
    // answer is given further down.
    const auto pending = start_script(h.shell(), "main", c.script);
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = shown_message_dialog()) != nullptr; }));
    GtkWidget* widget = GTK_WIDGET(dialog);

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Murlowen");
    EXPECT_EQ(x_title(widget), "Murlowen");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main->gtk_window());
    EXPECT_EQ(x_transient_for(widget), main_x);
    // g_object_get hands over a copy of the text, hence the g_free. The type starts as
    // GTK_MESSAGE_OTHER, which no case expects, so a value left unset cannot pass.
    gchar* text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    EXPECT_STREQ(text, c.message);
    g_free(text);
    EXPECT_EQ(type, c.type);
    if (c.typed != nullptr) {
      GtkEntry* entry = entry_in(widget);
      ASSERT_NE(entry, nullptr);
      gtk_entry_set_text(entry, c.typed);
    }
    // The page waits while the dialog is up.
    EXPECT_FALSE(pending->done);

    switch (c.answer) {
      case Answer::Ok:
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        break;
      case Answer::Cancel:
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        break;
      case Answer::Close:
        gtk_window_close(GTK_WINDOW(dialog));
        break;
    }
    ASSERT_TRUE(spin_until([&] { return pending->done; }));
    EXPECT_TRUE(pending->result.ok) << pending->result.value;
    EXPECT_EQ(pending->result.value, c.page_gets);
    // The dialog must be gone before the next case, or shown_message_dialog could return the old
    // one; the three confirm cases share their text, so the message check would not notice.
    EXPECT_TRUE(spin_until([&] { return shown_message_dialog() == nullptr; }));
  }
}

}  // namespace
}  // namespace murlowen::testing
