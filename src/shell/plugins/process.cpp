#include "shell/plugins/process.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "shell/plugins/call_args.hpp"
#include "util/private_files.hpp"

namespace murlowen::shell::plugins {

util::Result<ProgramImage> current_program() {
  std::error_code ec;
  ProgramImage image;
  image.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::Error(fmt::format("cannot find this program's file: {}", ec.message()));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
  std::size_t start = 0;
  while (start < cmdline.size()) {
    const std::size_t end = cmdline.find('\0', start);
    image.argv.push_back(cmdline.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (image.argv.empty()) image.argv.push_back(image.executable.string());
  return image;
}

util::Error exec_program(const ProgramImage& image) {
  std::vector<char*> argv;
  for (const auto& arg : image.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Lines still buffered would be lost with the old process image.
  std::fflush(stdout);
  std::fflush(stderr);
  {
    // The restarted program takes the mask it starts with for the user's: give it theirs.
    const util::UserUmask user_mask;
    ::execv(image.executable.c_str(), argv.data());
  }
  return util::Error(
      fmt::format("cannot restart {}: {}", image.executable.string(), std::strerror(errno)));
}

ProcessPlugin::ProcessPlugin(AppHandle& app, util::Result<ProgramImage> image, Exec exec)
    : app_(app), image_(std::move(image)), exec_(std::move(exec)) {}

void ProcessPlugin::handle(PluginCall call) {
  if (call.op == "exit") {
    int code = 0;
    if (call.args.is_object() && call.args.contains("code") && !call.args["code"].is_null()) {
      auto given = integer_arg(call.args, "code");
      if (!given) return call.respond(std::move(given).error());
      if (*given < std::numeric_limits<int>::min() || *given > std::numeric_limits<int>::max()) {
        return call.respond(util::Error("argument `code` is out of range"));
      }
      code = static_cast<int>(*given);
    }
    app_.exit(code);  // the call is not answered: the application ends
    return;
  }
  if (call.op == "restart") {
    if (!image_) return call.respond(image_.error());
    // A running recording is stored before the program is replaced. The call is answered only
    // when the restart failed.
    app_.quit([image = *image_, exec = exec_, respond = call.respond] { respond(exec(image)); });
    return;
  }
  call.respond(util::Error(fmt::format("unknown process operation `{}`", call.op)));
}

}  // namespace murlowen::shell::plugins
