// The Fn watcher against a real X server (a private Xvfb): a spare keycode bound to XF86Fn and
// pressed with XTEST, as a keyboard whose Fn key reaches X would press it.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop_input/fn_key_access.hpp"
#include "desktop_input/linux_fn_key_watcher.hpp"
#include "desktop_input/x11_fn_source.hpp"
#include "dictation/watcher_run.hpp"
#include "dictation_hotkey/listener.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/text_entry.hpp"
#include "support/x_session.hpp"
#include "support_paths.hpp"

namespace murlowen::platform {
namespace {

using namespace std::chrono_literals;
using testing::PrivateX;

// A watcher over the private server, run on its own thread.
class XWatch {
 public:
  // Opening may throw; that happens before run_ exists, so no thread is left behind.
  explicit XWatch(const PrivateX& x) : watcher_(open(x)), run_(*watcher_) {}
  bool wait_keys(std::size_t count) { return run_.wait_keys(count); }
  std::vector<bool> keys() { return run_.keys(); }
  std::optional<dictation_hotkey::imp::WatchEnd> wait_end() { return run_.wait_end(); }

 private:
  // Opens the X connection first and then moves it into the watcher. Either failure is thrown with
  // its whole error chain, which gtest reports as a failure of the test.
  static std::unique_ptr<LinuxFnKeyWatcher> open(const PrivateX& x) {
    auto source = X11FnSource::open(x.name().c_str());
    if (!source) throw std::runtime_error(source.error().chain());
    auto watcher = LinuxFnKeyWatcher::create(std::move(source).value(), {});
    if (!watcher) throw std::runtime_error(watcher.error().chain());
    return std::move(watcher).value();
  }
  // Must stay declared before run_: run_ holds a reference to the watcher and its destructor stops
  // and joins the thread, so the watcher has to be built first and destroyed last.
  std::unique_ptr<LinuxFnKeyWatcher> watcher_;
  testing::WatcherRun run_;
};

struct XWatcherFixture : ::testing::Test {
  PrivateX x;
  KeyCode fn = 0;
  KeyCode shift = 0;

  void SetUp() override {
    const auto spare = x.unbound_keycodes();
    // A fatal failure in SetUp keeps the test body from running, so back() and the tests never
    // work on an empty list. Keycode 0 is no valid X keycode and stands for "not found" below.
    ASSERT_FALSE(spare.empty());
    fn = spare.back();
    shift = x.keycode_of(XK_Shift_L);
    ASSERT_NE(shift, 0);
  }
  // Called before the watch or listener starts. It is kept out of SetUp so that each test decides
  // when the key gets its role.
  void bind_fn() { x.bind(fn, XStringToKeysym("XF86Fn")); }
};

TEST_F(XWatcherFixture, PressAndReleaseGiveOneDownAndOneUp) {
  bind_fn();
  XWatch watch(x);
  x.tap(fn);
  ASSERT_TRUE(watch.wait_keys(2));
  // Shift pressed and released while Fn is held, then a second release and a key repeat.
  x.key(fn, true);
  x.tap(shift);
  // The key is already down here, so this press must add no report, and neither must the second
  // release two lines on.
  x.key(fn, true);
  x.key(fn, false);
  x.key(fn, false);
  x.tap(shift);
  // A last press and release: anything reported in between would come before it.
  x.tap(fn);
  // The count runs from the start of the watch: two changes from the first tap, two from the hold,
  // two from the last tap. A reported repeat would put true, true in the middle and break the
  // alternation.
  ASSERT_TRUE(watch.wait_keys(6));
  EXPECT_EQ(watch.keys(), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(XWatcherFixture, KeyBoundToFnAfterStartWorks) {
  bind_fn();
  XWatch watch(x);
  // Another key takes the role while the watch runs; the first one gives it up.
  const KeyCode other = x.unbound_keycodes().front();
  // The new key is bound before the old one is unbound, so some key is bound to XF86Fn throughout.
  // In the other order the watch could end for want of one.
  x.bind(other, XStringToKeysym("XF86Fn"));
  x.bind(fn, NoSymbol);
  x.tap(fn);
  x.tap(other);
  x.tap(other);
  // The tap of fn should add nothing now; the two taps of the other key give the four changes.
  ASSERT_TRUE(watch.wait_keys(4));
  EXPECT_EQ(watch.keys(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(XWatcherFixture, EveryKeyStillReachesTheFocusedWindow) {
  bind_fn();
  XWatch watch(x);
  testing::TextEntry entry(testing::bin_dir(), x.name());
  // One letter before, one during and one after the Fn press: the window must get all three, so
  // the watch may not keep keys to itself in any of these states.
  x.tap(x.keycode_of(XK_a));
  x.key(fn, true);
  x.tap(x.keycode_of(XK_b));
  x.key(fn, false);
  x.tap(x.keycode_of(XK_c));
  EXPECT_EQ(entry.wait_for_text("abc"), "abc");
  ASSERT_TRUE(watch.wait_keys(2));
  EXPECT_EQ(watch.keys(), (std::vector<bool>{true, false}));
}

TEST_F(XWatcherFixture, LostServerEndsTheWatch) {
  bind_fn();
  XWatch watch(x);
  x.key(fn, true);
  // Waiting for the press shows that the watch is up and reading before the server is killed.
  ASSERT_TRUE(watch.wait_keys(1));
  x.kill();
  const auto end = watch.wait_end();
  // An empty value means the run was still going when the wait ran out, so this check has to come
  // before the dereference.
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(end->reason, "lost the X connection");
}

TEST_F(XWatcherFixture, ListenerOverTheRealServerReleasesWhenTheServerGoes) {
  bind_fn();
  // An empty directory offers no input devices, which leaves the X server as the one source of Fn
  // keys.
  testing::TempDir no_devices;
  testing::RecordingApp app;
  // The callback uses these by reference from outside the test's own flow of control. They are
  // declared before the listener so that they outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<dictation_hotkey::imp::DictCmd> commands;
  dictation_hotkey::imp::ListenerOptions options;
  options.access = make_fn_key_access({x.name(), no_devices.path()});
  options.poll_interval = 50ms;
  auto listener = dictation_hotkey::imp::start_fn_listener(
      app,
      [&](dictation_hotkey::imp::DictCmd cmd) {
        std::lock_guard lock(mutex);
        commands.push_back(cmd);
        changed.notify_all();
      },
      options);
  // The key is pressed after the first availability event, since a press sent before the listener
  // is ready could be missed.
  ASSERT_TRUE(app.wait_for("dictation_ax", 1, 30s));
  x.key(fn, true);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return commands.size() == 1; }));
  }
  // The key is still held and no release is ever sent, so the Up expected below must come from
  // losing the server. Without it, whoever receives the commands would take the key as held for
  // good.
  x.kill();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return commands.size() == 2; }));
    EXPECT_EQ(commands,
              (std::vector<dictation_hotkey::imp::DictCmd>{dictation_hotkey::imp::DictCmd::Down,
                                                           dictation_hotkey::imp::DictCmd::Up}));
  }
  ASSERT_TRUE(app.wait_for("dictation_ax", 2, 30s));
  const auto ax = app.events_named("dictation_ax");
  EXPECT_EQ(ax[0].payload, util::OrderedJson(true));
  EXPECT_EQ(ax[1].payload, util::OrderedJson(false));
}

TEST_F(XWatcherFixture, UnbindingTheLastFnKeyEndsTheWatch) {
  bind_fn();
  XWatch watch(x);
  x.tap(fn);
  ASSERT_TRUE(watch.wait_keys(2));
  // This was the one bound key. Both changes of the tap were awaited first, so the change of
  // binding cannot overtake them.
  x.bind(fn, NoSymbol);
  const auto end = watch.wait_end();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->stopped);
  EXPECT_EQ(end->reason, "no key is bound to XF86Fn");
}

// Ready means a key can start a dictation and its text be typed: an X server alone is not enough.
TEST(FnKeyReadiness, NeedsAKeyBoundToXF86FnOrADeviceWithFn) {
  testing::TempDir no_devices;
  // Neither a display nor an Fn key is there, yet the reason names the display alone: it comes
  // first.
  const auto no_server = fn_key_readiness({":65000", no_devices.path()});
  EXPECT_FALSE(no_server.ready);
  EXPECT_EQ(no_server.why_not, "no X display to type into");
  EXPECT_FALSE(typing_available({":65000", no_devices.path()}));

  PrivateX x;
  const auto unbound = fn_key_readiness({x.name(), no_devices.path()});
  EXPECT_FALSE(unbound.ready);
  EXPECT_EQ(unbound.why_not,
            "no key is bound to XF86Fn and no readable input device reports KEY_FN");
  // Typing needs just the server, so it is available while readiness still fails for lack of a
  // key.
  EXPECT_TRUE(typing_available({x.name(), no_devices.path()}));
  // The same access object is asked before and after the key is bound, so its answer must follow
  // the server's present state and not the one at creation.
  auto access = make_fn_key_access({x.name(), no_devices.path()});
  EXPECT_FALSE(access->trusted());

  x.bind(x.unbound_keycodes().back(), XStringToKeysym("XF86Fn"));
  EXPECT_TRUE(fn_key_readiness({x.name(), no_devices.path()}).ready);
  EXPECT_TRUE(access->trusted());

  auto unreachable = make_fn_key_access({":65000", no_devices.path()});
  // When both ways of watching fail, the message joins the two causes, the X display first and the
  // devices second.
  const auto opened = unreachable->open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "cannot connect to X display :65000; no readable input device reports KEY_FN");
}

}  // namespace
}  // namespace murlowen::platform
