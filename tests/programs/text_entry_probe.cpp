// A window with a multi-line text field for the typing tests: it takes the keyboard focus (also
// under an X server without a window manager), says "ready" once it has it, and answers
// commands on stdin, one per line:
//   text   -> the field's whole text as a JSON string
//   clear  -> empties the field, "ok"
//   focus  -> takes the keyboard focus again, "ok" once it has it
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct Probe {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  bool answer_focus = false;  // say "ok" at the next focus-in
};

void reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void take_focus(Probe& probe) {
  gtk_window_present(GTK_WINDOW(probe.window));
  gtk_widget_grab_focus(probe.view);
  GdkWindow* gdk_window = gtk_widget_get_window(probe.window);
  if (gdk_window == nullptr) return;
  // Without a window manager nobody else gives a window the focus.
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk_window));
  XSetInputFocus(display, gdk_x11_window_get_xid(gdk_window), RevertToParent, CurrentTime);
  XFlush(display);
}

std::string field_text(Probe& probe) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(probe.view));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string out = text;
  g_free(text);
  return out;
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && (condition & G_IO_IN) == 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line == "text") {
    reply(nlohmann::json(field_text(probe)).dump());
  } else if (line == "clear") {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(probe.view)), "", 0);
    reply("ok");
  } else if (line == "focus") {
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(probe.window))) {
      reply("ok");
    } else {
      probe.answer_focus = true;
      take_focus(probe);
    }
  } else {
    reply("unknown command: " + line);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  if (probe.answer_focus) {
    probe.answer_focus = false;
    reply("ok");
  }
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  take_focus(*static_cast<Probe*>(data));
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Probe probe;
  probe.answer_focus = true;  // the first focus-in says "ok" for the start
  probe.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(probe.window), "text entry probe");
  gtk_window_set_default_size(GTK_WINDOW(probe.window), 400, 200);
  probe.view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(probe.window), probe.view);
  g_signal_connect(probe.window, "focus-in-event", G_CALLBACK(on_focus_in), &probe);
  g_signal_connect(probe.window, "map-event", G_CALLBACK(on_map), &probe);
  g_signal_connect(probe.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(input, nullptr, nullptr);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &probe);
  gtk_widget_show_all(probe.window);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
