#include "util/log_excerpt.hpp"

#include <fmt/format.h>

namespace murlowen::util {

std::string log_excerpt(std::string_view text, std::size_t keep) {
  if (text.size() <= keep) return std::string(text);
  std::size_t cut = keep;
  // Back up over continuation bytes to the start of the sequence the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace murlowen::util
