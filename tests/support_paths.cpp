/*
 * Answers two folders from macros and joins the debug log's path below a given home folder.
 */
#include "support_paths.hpp"

namespace murlowen::testing {

std::filesystem::path bin_dir() {
  return MURLOWEN_BIN_DIR;
}
std::filesystem::path source_dir() {
  return MURLOWEN_SOURCE_DIR;
}
std::filesystem::path debug_log_in(const std::filesystem::path& home) {
  return home / ".local" / "state" / "murlowen" / "debug.log";
}

}  // namespace murlowen::testing
