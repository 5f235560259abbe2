// The Fn listener over a keyboard the test controls: when the key is live ("dictation_ax"),
// polling until the keyboard can be watched, one Down per press and one Up per release, a lost
// keyboard releasing a held key, and the command thread's order.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dictation_hotkey/listener.hpp"
#include "support/recording_app.hpp"

namespace murlowen::dictation_hotkey::imp {
namespace {

using namespace std::chrono_literals;

// A keyboard whose key presses and losses the test scripts.
class ScriptedKeyboard final : public FnKeyAccess {
 public:
  class Watcher final : public FnKeyWatcher {
   public:
    explicit Watcher(ScriptedKeyboard& keyboard) : keyboard_(keyboard) {}
    WatchEnd run(const std::function<void(bool)>& on_key) override {
      std::unique_lock lock(keyboard_.mutex_);
      for (;;) {
        keyboard_.changed_.wait(lock, [&] { return stopped_ || !keyboard_.script_.empty(); });
        if (stopped_) return {true, ""};
        const Step step = keyboard_.script_.front();
        keyboard_.script_.pop_front();
        if (step.lose) return {false, "keyboard unplugged"};
        lock.unlock();
        on_key(step.down);
        lock.lock();
      }
    }
    void stop() override {
      std::lock_guard lock(keyboard_.mutex_);
      stopped_ = true;
      keyboard_.changed_.notify_all();
    }

   private:
    ScriptedKeyboard& keyboard_;
    bool stopped_ = false;  // guarded by the keyboard's mutex
  };

  std::atomic<bool> trusted_now{true};
  std::atomic<int> failing_opens{0};
  std::atomic<int> opens{0};

  bool trusted() override { return trusted_now; }
  util::Result<std::unique_ptr<FnKeyWatcher>> open() override {
    ++opens;
    if (failing_opens > 0) {
      --failing_opens;
      return util::Error("no keyboard yet");
    }
    return std::unique_ptr<FnKeyWatcher>(new Watcher(*this));
  }

  void key(bool down) { push({down, false}); }
  void lose() { push({false, true}); }

 private:
  struct Step {
    bool down;
    bool lose;
  };
  void push(Step step) {
    std::lock_guard lock(mutex_);
    script_.push_back(step);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> script_;
};

// Records the commands the command thread runs.
class Commands {
 public:
  CommandHandler handler() {
    return [this](DictCmd cmd) {
      std::unique_lock lock(mutex_);
      seen_.push_back(cmd);
      changed_.notify_all();
    };
  }
  bool wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return seen_.size() >= count; });
  }
  std::vector<DictCmd> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DictCmd> seen_;
};

std::vector<bool> ax_events(const testing::RecordingApp& app) {
  std::vector<bool> out;
  for (const auto& e : app.events_named("dictation_ax")) out.push_back(e.payload.get<bool>());
  return out;
}

bool ax_count_reached(const testing::RecordingApp& app, std::size_t count) {
  return app.wait_for("dictation_ax", count, 30s);
}

struct ListenerFixture : ::testing::Test {
  testing::RecordingApp app;
  std::shared_ptr<ScriptedKeyboard> keyboard = std::make_shared<ScriptedKeyboard>();
  Commands commands;

  std::unique_ptr<FnListener> start() {
    ListenerOptions options;
    options.access = keyboard;
    options.poll_interval = 20ms;
    return start_fn_listener(app, commands.handler(), options);
  }
};

TEST_F(ListenerFixture, OneDownPerPressAndOneUpPerRelease) {
  auto listener = start();
  ASSERT_TRUE(ax_count_reached(app, 1));
  EXPECT_EQ(ax_events(app), std::vector<bool>{true});
  // Fn down, Shift pressed and released (the watcher may report the held key again), Fn up;
  // a stray release while up; then a second press.
  for (bool down : {true, true, true, false, false, true, false}) keyboard->key(down);
  ASSERT_TRUE(commands.wait(4));
  EXPECT_EQ(commands.seen(),
            (std::vector<DictCmd>{DictCmd::Down, DictCmd::Up, DictCmd::Down, DictCmd::Up}));
}

TEST_F(ListenerFixture, PollsUntilTrustedThenGoesLive) {
  keyboard->trusted_now = false;
  auto listener = start();
  ASSERT_TRUE(ax_count_reached(app, 1));
  // Several polls pass while not trusted, silently.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ax_events(app), std::vector<bool>{false});
  EXPECT_EQ(keyboard->opens, 0);
  keyboard->trusted_now = true;
  ASSERT_TRUE(ax_count_reached(app, 2));
  EXPECT_EQ(ax_events(app), (std::vector<bool>{false, true}));
  keyboard->key(true);
  keyboard->key(false);
  ASSERT_TRUE(commands.wait(2));
  EXPECT_EQ(commands.seen(), (std::vector<DictCmd>{DictCmd::Down, DictCmd::Up}));
}

TEST_F(ListenerFixture, FailedOpensAnnounceOnceAndRetry) {
  keyboard->failing_opens = 3;
  auto listener = start();
  ASSERT_TRUE(ax_count_reached(app, 2));
  EXPECT_EQ(ax_events(app), (std::vector<bool>{false, true}));
  EXPECT_EQ(keyboard->opens, 4);
}

TEST_F(ListenerFixture, LostKeyboardWhileHeldSendsUpAtOnceAndComesBack) {
  auto listener = start();
  ASSERT_TRUE(ax_count_reached(app, 1));
  keyboard->key(true);
  ASSERT_TRUE(commands.wait(1));
  keyboard->lose();
  ASSERT_TRUE(commands.wait(2));
  EXPECT_EQ(commands.seen(), (std::vector<DictCmd>{DictCmd::Down, DictCmd::Up}));
  // Not live until the keyboard is watched again at a later poll.
  ASSERT_TRUE(ax_count_reached(app, 3));
  EXPECT_EQ(ax_events(app), (std::vector<bool>{true, false, true}));
  // The old press's release changes nothing; a new press works.
  keyboard->key(false);
  keyboard->key(true);
  keyboard->key(false);
  ASSERT_TRUE(commands.wait(4));
  EXPECT_EQ(commands.seen(),
            (std::vector<DictCmd>{DictCmd::Down, DictCmd::Up, DictCmd::Down, DictCmd::Up}));
}

TEST_F(ListenerFixture, LostKeyboardWhileUpSendsNothing) {
  auto listener = start();
  ASSERT_TRUE(ax_count_reached(app, 1));
  keyboard->key(true);
  keyboard->key(false);
  keyboard->lose();
  ASSERT_TRUE(ax_count_reached(app, 3));
  keyboard->key(true);
  ASSERT_TRUE(commands.wait(3));
  EXPECT_EQ(commands.seen(), (std::vector<DictCmd>{DictCmd::Down, DictCmd::Up, DictCmd::Down}));
}

TEST_F(ListenerFixture, CommandsRunOneAtATimeInOrder) {
  // A slow start: the release arrives while the start still runs, and waits for it.
  std::mutex mutex;
  std::condition_variable changed;
  bool start_may_end = false;
  bool in_handler = false;
  bool overlapped = false;
  std::vector<DictCmd> seen;
  const CommandHandler handler = [&](DictCmd cmd) {
    std::unique_lock lock(mutex);
    overlapped = overlapped || in_handler;
    in_handler = true;
    seen.push_back(cmd);
    changed.notify_all();
    if (cmd == DictCmd::Down) changed.wait(lock, [&] { return start_may_end; });
    in_handler = false;
    changed.notify_all();
  };
  ListenerOptions options;
  options.access = keyboard;
  auto listener = start_fn_listener(app, handler, options);
  keyboard->key(true);
  keyboard->key(false);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<DictCmd>{DictCmd::Down});
    start_may_end = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return seen.size() == 2 && !in_handler; }));
  }
  EXPECT_EQ(seen, (std::vector<DictCmd>{DictCmd::Down, DictCmd::Up}));
  EXPECT_FALSE(overlapped);
}

TEST_F(ListenerFixture, StoppingEndsEveryThreadWhetherWatchingOrPolling) {
  {
    auto listener = start();
    ASSERT_TRUE(ax_count_reached(app, 1));
  }  // watching: the watcher is stopped and both threads joined
  keyboard->trusted_now = false;
  {
    auto listener = start();
    ASSERT_TRUE(ax_count_reached(app, 2));
  }  // polling
  ListenerOptions slow;
  slow.access = keyboard;
  slow.poll_interval = std::chrono::hours(1);
  auto listener = start_fn_listener(app, commands.handler(), slow);
  ASSERT_TRUE(ax_count_reached(app, 3));
  listener.reset();  // must not wait for the hour
  EXPECT_TRUE(commands.seen().empty());
}

}  // namespace
}  // namespace murlowen::dictation_hotkey::imp
