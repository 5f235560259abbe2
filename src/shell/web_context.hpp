#pragma once
// The web context both views share, and the settings they share.
#include <filesystem>

#include "platform/glib_handles.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace murlowen::shell {

// A context whose local storage lives under `data_dir` and whose caches under
// `cache_dir`/webview, apart from other programs' (in memory only when `data_dir` is empty).
platform::glib::Object<WebKitWebContext> make_web_context(const std::filesystem::path& data_dir,
                                                          const std::filesystem::path& cache_dir);

platform::glib::Object<WebKitSettings> make_view_settings();

}  // namespace murlowen::shell
