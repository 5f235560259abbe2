#pragma once
// Ends or restarts the application. A restart runs the program file again with the same
// arguments. The file's path is taken at start: after an update has replaced the program,
// /proc/self/exe names the old, deleted file, and running that would bring the old version back.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "shell/plugin.hpp"

namespace murlowen::shell::plugins {

struct ProgramImage {
  std::filesystem::path executable;
  std::vector<std::string> argv;  // argv[0] included
};

// This process's program file and arguments, read from /proc.
util::Result<ProgramImage> current_program();

// Replaces the process with `image`; returns only on failure.
util::Error exec_program(const ProgramImage& image);

class ProcessPlugin final : public Plugin {
 public:
  using Exec = std::function<util::Error(const ProgramImage&)>;

  ProcessPlugin(AppHandle& app, util::Result<ProgramImage> image, Exec exec = exec_program);

  std::string_view name() const override { return "process"; }
  void handle(PluginCall call) override;

 private:
  AppHandle& app_;
  util::Result<ProgramImage> image_;
  Exec exec_;
};

}  // namespace murlowen::shell::plugins
