#include "shell/web_context.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace murlowen::shell {

namespace glib = platform::glib;

glib::Object<WebKitWebContext> make_web_context(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& cache_dir) {
  glib::Object<WebKitWebsiteDataManager> manager;
  if (data_dir.empty()) {
    manager.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    const std::string base = (data_dir / "webview").string();
    const std::string cache = (cache_dir / "webview").string();
    manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
  }
  glib::Object<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // One page that lives as long as the program: little to gain from caching other documents.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

glib::Object<WebKitSettings> make_view_settings() {
  glib::Object<WebKitSettings> settings(webkit_settings_new());
  // Accelerated compositing off: on software GL (no GPU) turning it on cost 3.5-4x the CPU while
  // the recording view is open and about 55 % more memory, recording or idle (docs/benchmarks.md).
  // Off, WebKit repaints only the boxes that changed, as long as the page keeps
  // each change's layout local (the workspace's contained columns).
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  return settings;
}

}  // namespace murlowen::shell
