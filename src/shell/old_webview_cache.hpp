#pragma once
// Earlier versions kept the web view's caches among the user's data, in `webview-cache/` of the
// application data folder, where backups take them and cleaners leave them. They now live in the
// cache folder; the old folder is removed when it is found.
#include <filesystem>

namespace murlowen::shell {

// Removes `<app_data_dir>/webview-cache` and everything in it; links inside (or the folder itself
// being a link) are removed as links, never followed. A failure is logged and changes nothing else.
void remove_old_webview_cache(const std::filesystem::path& app_data_dir);

}  // namespace murlowen::shell
