// The shell's two views and their windows: each view gets the bridge script, the bridge's
// message handler, the navigation policy and the load, crash and close rules.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge_router.hpp"
#include "shell/bridge_script.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/web_window.hpp"
#include "shell/window_icons.hpp"
#include "util/log.hpp"

namespace murlowen::shell {
namespace {

namespace glib = platform::glib;

void add_bridge_script(WebKitUserContentManager* content, const std::string& label,
                       const std::string& page_origin, const std::string& media_base) {
  const std::string script = bridge_script(label, media_base);
  const std::string own = page_origin + "/*";
  const char* allow[] = {own.c_str(), nullptr};
  const glib::Owned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content, user_script.get());
}

const char* describe(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "over its memory limit";
    default:
      return "ended";
  }
}

std::string failure_message(unsigned deaths) {
  return fmt::format(
      "Murlowen cannot show this window: the process that draws its page stopped {0} times in a "
      "row. The debug log says more. Quit Murlowen from the tray and start it again to retry.\n\n"
      "Murlowen 창을 표시할 수 없습니다. 페이지를 그리는 프로세스가 {0}번 연속으로 멈췄습니다. "
      "자세한 내용은 디버그 로그에 있습니다. 트레이에서 Murlowen을 종료한 뒤 다시 시작해 보세요.",
      deaths);
}

}  // namespace

void Shell::open_windows() {
  use_application_icon(config_.identifier);
  WebKitWebView* main_view = make_view(config_.windows[0], nullptr);
  windows_.push_back(std::make_unique<WebWindow>(config_.windows[0], main_view));
  // The overlay shares the main view's web process.
  WebKitWebView* overlay_view = make_view(config_.windows[1], main_view);
  windows_.push_back(std::make_unique<WebWindow>(config_.windows[1], overlay_view));
  // A WebDriver session answers page dialogs through WebKit's own, so they stay WebKit's there.
  if (!options_.automation) {
    for (const auto& w : windows_) {
      show_page_dialogs_as_own(w->view(), w->gtk_window(), config_.product_name);
    }
  }

  // Closing the main window hides it; the tray and the shortcut bring it back.
  g_signal_connect(windows_[0]->gtk_window(), "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);
}

WebKitWebView* Shell::make_view(const WindowConfig& window, WebKitWebView* related) {
  const glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  add_bridge_script(content.get(), window.label, config_.page_origin,
                    media_ ? media_->base() : std::string());
  router_->attach(content.get(), window.label);
  slots_.push_back(
      std::make_unique<ViewSlot>(this, window.label, PageReloads(options_.page_reloads)));
  ViewSlot* slot = slots_.back().get();

  GObject* object = nullptr;
  if (related == nullptr) {
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                   "user-content-manager", content.get(), "settings",
                                   settings_.get(), "is-controlled-by-automation",
                                   options_.automation ? TRUE : FALSE, nullptr));
  } else {
    // A related view follows its relative's automation setting.
    object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                              content.get(), "settings", settings_.get(), nullptr));
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  keep_to_own_pages(view, config_);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* s = static_cast<ViewSlot*>(data);
                     if (event == WEBKIT_LOAD_STARTED) s->shell->loaded_[s->label] = false;
                     if (event == WEBKIT_LOAD_FINISHED) s->shell->loaded_[s->label] = true;
                   }),
                   slot);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        // The shell's own ending of the process is no failure.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        on_web_process_died(*static_cast<ViewSlot*>(data), reason);
      }),
      slot);
  // Under automation the driver closes the view when its session ends. Without its main window
  // the program has nothing left to drive, so it ends instead of lingering in the tray.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer data) {
                     auto* s = static_cast<ViewSlot*>(data);
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                     if (s->label == "main" && s->shell->options_.automation) {
                       s->shell->request_exit(0);
                     }
                   }),
                   slot);
  return view;
}

void Shell::on_web_process_died(ViewSlot& slot, int reason) {
  // Until it is loaded again the page answers nothing, and a quit does not wait for it.
  slot.shell->loaded_[slot.label] = false;
  if (slot.label == "main") slot.shell->quit_->page_gone();
  const auto why = describe(static_cast<WebKitWebProcessTerminationReason>(reason));
  const auto delay = slot.reloads.on_death(PageReloads::Clock::now());
  WebWindow* window = slot.shell->window(slot.label);
  if (!delay) {
    util::log_err(fmt::format(
        "[shell] web process of the {} window {}, {} times in a row; not reloading it again: "
        "the window shows why it is empty",
        slot.label, why, slot.reloads.deaths()));
    if (window != nullptr) window->show_message(failure_message(slot.reloads.deaths()));
    return;
  }
  util::log_err(
      fmt::format("[shell] web process of the {} window {}; reloading the page in {:.1f}s",
                  slot.label, why, static_cast<double>(delay->count()) / 1000.0));
  if (slot.pending_reload) g_source_destroy(slot.pending_reload.get());
  slot.pending_reload.reset(g_timeout_source_new(static_cast<guint>(delay->count())));
  g_source_set_callback(
      slot.pending_reload.get(),
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<ViewSlot*>(data);
        s->reloads.reloaded(PageReloads::Clock::now());
        if (WebWindow* w = s->shell->window(s->label); w != nullptr) {
          webkit_web_view_reload(w->view());
        }
        s->pending_reload.reset();
        return G_SOURCE_REMOVE;
      },
      &slot, nullptr);
  g_source_attach(slot.pending_reload.get(), nullptr);
}

}  // namespace murlowen::shell
