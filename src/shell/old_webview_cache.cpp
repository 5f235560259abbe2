#include "shell/old_webview_cache.hpp"

#include <system_error>

#include "util/log.hpp"

namespace murlowen::shell {

void remove_old_webview_cache(const std::filesystem::path& app_data_dir) {
  const std::filesystem::path old = app_data_dir / "webview-cache";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(old, ec))) return;
  // remove_all looks at each entry without following links, so nothing outside goes with it.
  std::filesystem::remove_all(old, ec);
  if (ec) {
    util::log_err("[shell] cannot remove the old web view cache " + old.string() + ": " +
                  ec.message());
  } else {
    util::log_out("[shell] removed the old web view cache " + old.string());
  }
}

}  // namespace murlowen::shell
