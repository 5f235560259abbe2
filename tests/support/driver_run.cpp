/*
 * Feeds a batch of JSON requests to the driver and parses its stdout line by line; a bad exit is
 * recorded as a test failure with stderr, yet the parsed lines are still returned.
 */
#include "support/driver_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support_paths.hpp"

namespace murlowen::testing {

util::Json driver_request(int id, const std::string& cmd, util::Json args) {
  return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

std::vector<util::Json> run_driver(const ChildOptions& options,
                                   const std::vector<util::Json>& requests) {
  std::string input;
  for (const auto& r : requests) input += util::dump_compact(r) + "\n";
  std::string out;
  std::string err;
  const int status = run_program(bin_dir() / "murlowen-driver", options, input, &out, &err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  std::vector<util::Json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    // Without a final newline, end is npos and substr stops at the text's end. Lines that don't
    // parse are skipped.
    auto parsed = util::parse_json(out.substr(start, end - start));
    if (parsed) lines.push_back(*parsed);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

}  // namespace murlowen::testing
