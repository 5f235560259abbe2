// Restarts itself once through the process plug-in, after replacing its own program file as an
// installed update does. Each run prints one line: run number, process id, program file, args.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/plugins/process.hpp"
#include "support/recording_app.hpp"

int main(int argc, char** argv) {
  using namespace murlowen;
  const char* run = std::getenv("MURLOWEN_PROBE_RUN");
  const int number = run != nullptr ? std::atoi(run) : 0;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string line = "run " + std::to_string(number) + " pid " + std::to_string(::getpid()) +
                     " exe " + exe.string() + " args";
  for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (number > 0) return 0;

  ::setenv("MURLOWEN_PROBE_RUN", "1", 1);
  auto image = shell::plugins::current_program();  // taken at start, as the shell does

  // An update replaces the program file with a new one.
  const auto fresh = exe.string() + ".new";
  std::filesystem::copy_file(exe, fresh, std::filesystem::copy_options::overwrite_existing);
  ::chmod(fresh.c_str(), 0755);
  std::filesystem::rename(fresh, exe);

  testing::RecordingApp app(std::filesystem::temp_directory_path());
  shell::plugins::ProcessPlugin plugin(app, std::move(image));
  shell::PluginCall call;
  call.op = "restart";
  call.respond = [](util::Result<util::OrderedJson> answer) {
    std::printf("restart failed: %s\n", answer ? "answered" : answer.error().message().c_str());
  };
  plugin.handle(std::move(call));
  return 3;
}
