#include "dictation_hotkey/listener.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "util/channel.hpp"
#include "util/log.hpp"

namespace murlowen::dictation_hotkey::imp {

namespace {

// The poll interval as the log lines give it: whole seconds without a fraction.
std::string seconds_text(std::chrono::milliseconds interval) {
  if (interval.count() % 1000 == 0) return std::to_string(interval.count() / 1000);
  return fmt::format("{}", static_cast<double>(interval.count()) / 1000.0);
}

// Without a desktop the key can never be watched: the listener keeps asking, as it does while a
// desktop's keyboard is out of reach.
class NoKeyboard final : public FnKeyAccess {
 public:
  bool trusted() override { return false; }
  util::Result<std::unique_ptr<FnKeyWatcher>> open() override {
    return util::Error("no desktop keyboard");
  }
};

}  // namespace

struct FnListener::Impl {
  Impl(AppHandle& app_in, CommandHandler handler_in, ListenerOptions options_in)
      : app(app_in), handler(std::move(handler_in)), options(std::move(options_in)) {}

  AppHandle& app;
  CommandHandler handler;
  ListenerOptions options;

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;            // guarded by mutex
  FnKeyWatcher* running = nullptr;  // guarded by mutex; the watcher inside run()
  std::atomic<bool> commands_stopping{false};
  std::thread command_thread;  // started by the listener thread, joined by shutdown()
  std::thread listener_thread;
  std::optional<bool> live;  // what "dictation_ax" said last; the listener thread's own

  // How a watch ended, as the listener thread needs it.
  enum class Install { Failed, Stopped, Lost };

  void listener_main();
  void announce(bool now);
  Install install(util::Sender<DictCmd>& commands, std::string* failure);
  bool wait_poll_interval();
  void shutdown();
};

// The command thread takes one command at a time, so a stop never overtakes its start.
static void command_main(util::Receiver<DictCmd> commands, const CommandHandler& handler,
                         const std::atomic<bool>& stopping) {
  while (auto cmd = commands.recv()) {
    if (stopping) break;
    handler(*cmd);
  }
}

void FnListener::Impl::listener_main() {
  FnKeyAccess& access = *options.access;
  const std::string interval = seconds_text(options.poll_interval);
  util::log_err(fmt::format("[dictdbg] Fn listener thread starting; keyboard_watchable={}",
                            access.trusted()));

  auto [sender, receiver] = util::channel<DictCmd>();
  try {
    std::lock_guard lock(mutex);
    command_thread = std::thread(command_main, std::move(receiver), std::cref(handler),
                                 std::cref(commands_stopping));
  } catch (const std::system_error&) {
    util::log_err("failed to spawn thread");
    return;
  }

  const std::string retrying = fmt::format(
      "[dictation-hotkey] Fn key watch failed despite the keyboard being reachable — "
      "retrying in {}s",
      interval);
  std::string failure;
  // One try at watching the key; false once the listener is being stopped.
  const auto attempt = [&] {
    switch (install(sender, &failure)) {
      case Install::Stopped:
        return false;
      case Install::Lost:
        util::log_err(fmt::format("[dictation-hotkey] keyboard watch lost ({}) — retrying in {}s",
                                  failure, interval));
        announce(false);
        break;
      case Install::Failed:
        announce(false);
        util::log_err("[dictation-hotkey] " + failure);
        util::log_err(retrying);
        break;
    }
    return true;
  };

  if (access.trusted()) {
    if (!attempt()) return;
  } else {
    util::log_err(fmt::format(
        "[dictdbg] Keyboard not watchable — polling every {}s; Fn(🌐) dictation inactive "
        "until reachable",
        interval));
    if (const std::string why = access.why_not_trusted(); !why.empty()) {
      util::log_err("[dictation-hotkey] not ready: " + why);
    }
    announce(false);
  }
  while (wait_poll_interval()) {
    if (access.trusted() && !attempt()) return;
  }
}

// "dictation_ax" when the key's state changes: once at the start, then on each gain and loss.
void FnListener::Impl::announce(bool now) {
  if (live == now) return;
  live = now;
  app.emit("dictation_ax", util::OrderedJson(now));
}

FnListener::Impl::Install FnListener::Impl::install(util::Sender<DictCmd>& commands,
                                                    std::string* failure) {
  auto opened = options.access->open();
  if (!opened) {
    *failure = opened.error().chain();
    return Install::Failed;
  }
  std::unique_ptr<FnKeyWatcher> watcher = std::move(opened).value();
  {
    std::lock_guard lock(mutex);
    if (stopping) return Install::Stopped;
    running = watcher.get();
  }
  util::log_err(
      "[dictdbg] Fn(🌐) push-to-talk listener active (watch enabled, event loop entering)");
  announce(true);

  // One Down per press and one Up per release, whatever the watcher reports in between.
  bool key_down = false;
  const WatchEnd end = watcher->run([&](bool down) {
    if (down && !key_down) {
      key_down = true;
      commands.send(DictCmd::Down);
    } else if (!down && key_down) {
      key_down = false;
      commands.send(DictCmd::Up);
    }
  });
  {
    std::lock_guard lock(mutex);
    running = nullptr;
  }
  if (end.stopped) return Install::Stopped;
  // The keyboard went away under a held key: its release will never be seen.
  if (key_down) commands.send(DictCmd::Up);
  *failure = end.reason;
  return Install::Lost;
}

// False once the listener is being stopped.
bool FnListener::Impl::wait_poll_interval() {
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, options.poll_interval, [&] { return stopping; });
}

void FnListener::Impl::shutdown() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    commands_stopping = true;
    if (running != nullptr) running->stop();
  }
  wake.notify_all();
  if (listener_thread.joinable()) listener_thread.join();
  // The listener thread is gone, so nobody else touches command_thread now.
  if (command_thread.joinable()) command_thread.join();
}

FnListener::FnListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FnListener::~FnListener() {
  if (impl_) impl_->shutdown();
}

std::unique_ptr<FnListener> start_fn_listener(AppHandle& app, CommandHandler handler) {
  return start_fn_listener(app, std::move(handler), ListenerOptions{});
}

std::unique_ptr<FnListener> start_fn_listener(AppHandle& app, CommandHandler handler,
                                              ListenerOptions options) {
  if (!options.access) {
    const auto& input = app.state().desktop_input;
    options.access = input ? input->keys : std::make_shared<NoKeyboard>();
  }
  auto impl = std::make_unique<FnListener::Impl>(app, std::move(handler), std::move(options));
  FnListener::Impl* raw = impl.get();
  auto listener = std::make_unique<FnListener>(std::move(impl));
  try {
    raw->listener_thread = std::thread([raw] { raw->listener_main(); });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  return listener;
}

}  // namespace murlowen::dictation_hotkey::imp
