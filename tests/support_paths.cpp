#include "support_paths.hpp"

namespace murlowen::testing {

std::filesystem::path bin_dir() {
  return MURLOWEN_BIN_DIR;
}
std::filesystem::path source_dir() {
  return MURLOWEN_SOURCE_DIR;
}

}  // namespace murlowen::testing
