#pragma once
// The real program started as a user's desktop starts it: on a given display, with a home, data,
// cache and temporary folder of its own under `home`.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

class DesktopApp {
 public:
  DesktopApp(const std::string& display, const TempDir& home, const EnvChanges& extra = {},
             const std::filesystem::path& program = {});
  ChildProcess& process() { return process_; }
  // The program's debug log (everything it printed).
  std::string debug_log() const;
  // The temporary folder it was given ($TMPDIR).
  static std::filesystem::path temp_dir_of(const TempDir& home) { return home.path() / "tmp"; }

 private:
  static ChildOptions options(const std::string& display, const TempDir& home,
                              const EnvChanges& extra);
  std::filesystem::path home_;
  ChildProcess process_;
};

}  // namespace murlowen::testing
