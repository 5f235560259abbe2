#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "debug_log.hpp"
#include "shell/builtin_config.hpp"
#include "shell/platform/single_instance.hpp"
#include "shell/shell.hpp"
#include "util/log.hpp"

namespace murlowen::shell {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// Builds the configuration on a thread of its own with a large stack, as the configuration
// step always has had; the caller waits for it.
BuiltInConfig build_config_on_thread(const std::string& dev_url, int start_stderr) {
  struct Job {
    std::string dev_url;
    std::optional<util::Result<BuiltInConfig>> result;
    std::string failure;
  } job{dev_url, std::nullopt, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->result = build_builtin_config(j->dev_url);
        } catch (const std::exception& e) {
          j->failure = e.what();
        } catch (...) {
          j->failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    const std::string text =
        std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    fatal_exit(text.c_str(), 101, start_stderr);
  }
  pthread_setname_np(thread, "murlowen-config");
  pthread_join(thread, nullptr);
  if (job.result && !job.result->ok()) job.failure = job.result->error().message();
  if (!job.failure.empty() || !job.result) {
    util::log_err("the application's generated context failed during its creation: " + job.failure);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*job.result).value();
}

}  // namespace

int run(ShellInputs& inputs) {
  ShellOptions options;
  for (const std::string& arg : inputs.args) {
    if (arg == "--automation") options.automation = true;
  }
  BuiltInConfig config = build_config_on_thread(MURLOWEN_DEV_URL, inputs.start_stderr);

  // One copy per user: a later start brings the running copy's window back and ends. A copy
  // driven by WebDriver is its driver's own and never hands over.
  std::unique_ptr<platform::SingleInstance> instance;
  if (!options.automation) {
    instance = std::make_unique<platform::SingleInstance>(config.identifier);
    if (!instance->is_primary()) {
      util::log_err("[shell] Murlowen is already running: showing its window");
      const int code = instance->hand_over("murlowen");
      std::fflush(nullptr);
      std::_Exit(code);
    }
  }

  auto shell =
      Shell::create(ShellDeps{inputs.state, inputs.commands, inputs.runtime, inputs.settings,
                              inputs.make_plugins, inputs.setup_hooks, inputs.join_recording},
                    options, std::move(config));
  if (!shell) {
    const std::string text = "error while running the application: " + shell.error().message();
    fatal_exit(text.c_str(), 101, inputs.start_stderr);
  }
  if (instance) {
    Shell* running = shell->get();
    instance->on_reopen([running](std::uint32_t time) { running->show_main(time); });
  }
  if (auto setup = (*shell)->setup(); !setup) {
    const std::string text = "Failed to setup app: " + setup.error().message();
    fatal_exit(text.c_str(), 101, inputs.start_stderr);
  }
  const int code = (*shell)->run();
  // The process ends here, as it would from inside the loop: running work (a capture, a
  // dictation) is not waited for.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace murlowen::shell
