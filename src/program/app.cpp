#include "program/app.hpp"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "app_paths.hpp"
#include "app_state.hpp"
#include "capture/remux.hpp"
#include "commands/bind_all.hpp"
#include "config.hpp"
#include "debug_log.hpp"
#include "desktop_input/make_desktop_input.hpp"
#include "dictation_hotkey/push_to_talk.hpp"
#include "log_rotation.hpp"
#include "platform/secret_store_libsecret.hpp"
#include "program/command_line.hpp"
#include "registration/registration.hpp"
#include "runtime.hpp"
#include "shell/platform/media_engine.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/run.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"

namespace murlowen {

int run(int argc, char** argv) {
  // Answered before the log takes the standard streams and before a display is needed.
  if (const auto answer = command_line_answer(argc, argv)) {
    std::fwrite(answer->data(), 1, answer->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Before any thread, so that the web view's helper processes inherit it too.
  util::restrict_umask();
  util::UniqueFd start_stderr = keep_start_stderr();
  const auto log = init_file_logging();
  // Without the log the streams stay where they were, and the crash record itself reaches them.
  if (!log) start_stderr.reset();
  // A library written by an earlier version, or copied in, may be readable by others.
  if (const auto data = resolve_app_data_dir(); data) {
    if (const std::size_t changed = util::tighten_tree(*data); changed > 0) {
      util::log_out(fmt::format("[start] {} entries of {} made private", changed, data->string()));
    }
  }
  // Environment for the web process, set while this is the only thread.
  shell::platform::prepare_media_engine();
  std::optional<LogRotation> rotation;
  if (log) rotation.emplace(*log);

  AppState state;
  state.desktop_input = platform::make_desktop_input();
  Runtime runtime;
  const commands::CommandTable table = commands::make_command_table();
  shell::ShellInputs inputs{state, table, runtime, config::Settings{}, {}};
  for (int i = 1; i < argc; ++i) inputs.args.emplace_back(argv[i]);
  inputs.start_stderr = start_stderr.get();
  // The plug-ins, in registration order: opener, process, updater, store, sql.
  inputs.make_plugins = [](AppHandle& app) { return shell::plugins::make_plugins(app); };
  // Started by the setup step: the start-up registration, then the Fn-key listener.
  inputs.setup_hooks = {
      [](AppHandle& app) {
        registration::start_registration_task(app);
        return std::shared_ptr<void>();
      },
      [](AppHandle& app) {
        return std::shared_ptr<void>(dictation_hotkey::start_push_to_talk(app));
      },
  };
  // The players' recordings whose join failed are joined as they are served.
  inputs.join_recording = [](const std::filesystem::path& segment) {
    return capture::encoding::join_in_memory(segment);
  };
  const int code = shell::run(inputs);
  // A keyring prompt nobody answered must not keep the run time's tasks, and so the end, waiting.
  platform::end_keyring_waits();
  return code;
}

}  // namespace murlowen
