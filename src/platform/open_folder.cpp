/*
 * Passes the folder as a single argument, so spaces need no quoting.
 */
#include "platform/open_folder.hpp"

#include "platform/child_program.hpp"

namespace murlowen::platform {

util::Result<void> open_folder(const std::filesystem::path& folder) {
  return start_detached({"xdg-open", folder.string()});
}

}  // namespace murlowen::platform
