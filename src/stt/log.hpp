#pragma once
// Whole diagnostic lines on standard output or standard error (one write each, so lines from
// different sessions never interleave).
#include <cstdio>
#include <string>

namespace murlowen::stt {

inline void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}
inline void log_out(const std::string& line) {
  write_line(stdout, line);
}
inline void log_err(const std::string& line) {
  write_line(stderr, line);
}

}  // namespace murlowen::stt
