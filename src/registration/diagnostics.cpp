/*
 * Joins each line with its newline in one buffer, hands that to a single fwrite, and flushes so it
 * shows at once.
 */
#include "registration/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace murlowen::registration {
namespace {
void write_line(std::FILE* stream, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void log_out(std::string_view line) {
  write_line(stdout, line);
}
void log_err(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace murlowen::registration
