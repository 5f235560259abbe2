/*
 * Both functions pass their stream to one helper, which writes by length, so a line containing
 * null bytes still goes out whole.
 */
#include "util/log.hpp"

#include <cstdio>
#include <string>

namespace murlowen::util {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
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

}  // namespace murlowen::util
