/*
 * Scans the arguments for a question that can be answered with plain text and returns that text,
 * leaving the printing and the exit to the caller.
 */
#include "program/command_line.hpp"

#include <fmt/format.h>

#include <string_view>

#include "version.hpp"

namespace murlowen {
namespace {

// The options and the environment of the manual page murlowen(1).
constexpr std::string_view kUsage =
    R"(Usage: murlowen [--automation]
       murlowen --help | --version

Records what the computer plays and the microphone during a meeting, shows a live transcript of
both and writes notes. One copy runs per user: starting it again shows the running copy's window.

Options:
  --automation  let WebKitWebDriver drive the program, for automated tests; such a copy runs
                beside a running one instead of handing over to it
  --help        print this help and exit
  --version     print the version and exit

Environment:
  SONIOX_API_KEY, UPSTAGE_API_KEY, MURLOWEN_RELAY_TOKEN
                keys used when the Secret Service holds none
  MURLOWEN_RELAY_URL, MURLOWEN_SITE_URL
                other addresses for the maker's relay and site
  MURLOWEN_ASYNC_THREADS
                how many background threads are kept
  XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME
                where the library, the debug log and the caches are kept

See murlowen(1) for the files it keeps and its exit status.
)";

}  // namespace

std::optional<std::string> command_line_answer(int argc, char** argv) {
  // Starts at 1 to skip the program's name. The first match wins: `--automation --version` gives
  // the version, and `--version --help` does too.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Compares the whole argument, so `--helpful` is no match.
    if (arg == "--help") return std::string(kUsage);
    if (arg == "--version") return fmt::format("murlowen {}\n", config::kAppVersion);
  }
  // Other arguments, unknown ones included, are passed over without an error, so they do not keep
  // the program from starting.
  return std::nullopt;
}

}  // namespace murlowen
