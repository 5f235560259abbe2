// The evdev side of the Fn watcher on recorded event records (these machines have no input
// devices): the decoder's rules, the reader on files and pipes, and the watcher over several
// devices, one of them removed while the key is held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <vector>

#include "desktop_input/evdev_fn_decoder.hpp"
#include "desktop_input/evdev_fn_device.hpp"
#include "desktop_input/linux_fn_key_watcher.hpp"
#include "dictation/watcher_run.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::platform {
namespace {

using namespace std::chrono_literals;

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}
// The value follows the kernel's convention: 1 is a press, 0 a release and 2 an autorepeat of a
// key that is still down.
input_event fn(std::int32_t value) {
  return record(EV_KEY, KEY_FN, value);
}
input_event key(std::uint16_t code, std::int32_t value) {
  return record(EV_KEY, code, value);
}
// SYN_REPORT closes a frame of events. SYN_DROPPED means the kernel's buffer overflowed: what
// follows up to the next SYN_REPORT is to be discarded, and the device asked for its real state.
const input_event kReport = record(EV_SYN, SYN_REPORT, 0);
const input_event kDropped = record(EV_SYN, SYN_DROPPED, 0);

struct DecoderCase {
  const char* name;
  std::vector<input_event> records;
  std::optional<bool> state_after_drop;  // what the device says after lost events
  std::vector<bool> expected;
};

TEST(EvdevFnDecoder, OneChangePerPressAndRelease) {
  // Where the device says released, the first fn(1) gives true, the fn(1) after kDropped is
  // discarded and the device's answer gives the release; the later fn(2) must not count as a new
  // press. Where it says still held, the discarded fn(0) changes nothing, and it takes the fn(0)
  // of the next frame to release.
  const DecoderCase cases[] = {
      {"press and release", {fn(1), kReport, fn(0), kReport}, {}, {true, false}},
      {"autorepeat changes nothing",
       {fn(1), kReport, fn(2), kReport, fn(2), kReport, fn(0), kReport},
       {},
       {true, false}},
      {"other keys, Shift included, change nothing",
       {key(KEY_A, 1), fn(1), key(KEY_LEFTSHIFT, 1), key(KEY_LEFTSHIFT, 0), key(KEY_A, 0), fn(0)},
       {},
       {true, false}},
      {"a second release changes nothing", {fn(1), fn(0), fn(0), kReport}, {}, {true, false}},
      {"a release without a press changes nothing", {fn(0), kReport}, {}, {}},
      {"lost events while held, device says released",
       {fn(1), kReport, kDropped, fn(1), kReport, fn(2), kReport},
       false,
       {true, false}},
      {"lost events while held, device says still held",
       {fn(1), kReport, kDropped, fn(0), kReport, fn(0), kReport},
       true,
       {true, false}},
      {"lost events, the rest of that frame is ignored",
       {kDropped, fn(1), kReport, fn(0), kReport},
       false,
       {}},
      {"lost events while up, device says held",
       {kDropped, kReport, fn(0), kReport},
       true,
       {true, false}},
  };
  for (const auto& c : cases) {
    EvdevFnDecoder decoder([&]() -> std::optional<bool> { return c.state_after_drop; });
    std::vector<bool> seen;
    for (const auto& r : c.records) {
      // The condition asks whether a change came at all, not which: a release is an optional
      // holding false and has to be recorded too.
      if (auto change = decoder.feed(r)) seen.push_back(*change);
    }
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

TEST(EvdevFnDecoder, WithoutAWayToAskLostEventsReleaseTheKey) {
  // A recording cannot be asked; a dictation must not stay on for good.
  EvdevFnDecoder decoder;
  std::vector<bool> seen;
  // No fn(0) is fed, so the release must come from the drop or from the report after it; which of
  // the two yields it is left open here.
  for (const auto& r : {fn(1), kReport, kDropped, kReport}) {
    if (auto change = decoder.feed(r)) seen.push_back(*change);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// Closes the write end alone. The read end goes into a UniqueFd inside an EvdevFnDevice, and
// closing it here too would close a descriptor twice.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() { close_writer(); }
  void write_bytes(const void* data, std::size_t size) const {
    ASSERT_EQ(::write(write_end, data, size), static_cast<ssize_t>(size));
  }
  void write(const std::vector<input_event>& records) const {
    write_bytes(records.data(), records.size() * sizeof(input_event));
  }
  // Closing the last write end makes the reader see end of file, which stands for an unplugged
  // keyboard. The -1 makes a second call, such as the destructor's, do nothing.
  void close_writer() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

TEST(EvdevFnDevice, ReadsRecordsSplitAcrossWritesAndEndsWithThePipe) {
  Pipe pipe;
  EvdevFnDevice device(util::UniqueFd(pipe.read_end), "recording");
  std::vector<bool> seen;
  const auto on_change = [&](bool down) { seen.push_back(down); };

  const std::vector<input_event> records = {fn(1), kReport, fn(2), kReport, fn(0), kReport};
  const auto* bytes = reinterpret_cast<const char*>(records.data());
  const std::size_t cut = sizeof(input_event) + 5;  // inside the second record
  pipe.write_bytes(bytes, cut);
  // With 24-byte records the cut is at byte 29: one whole record and 5 bytes of the next. The pipe
  // is open but has run dry, so drain must return true instead of waiting, and keep the 5 bytes.
  EXPECT_TRUE(device.drain(on_change));
  EXPECT_EQ(seen, std::vector<bool>{true});
  // The rest joins up with the kept bytes. If those were lost, the later records would be read out
  // of step and the release missed.
  pipe.write_bytes(bytes + cut, records.size() * sizeof(input_event) - cut);
  EXPECT_TRUE(device.drain(on_change));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  pipe.write({fn(1)});
  pipe.close_writer();
  // One drain meets both the press and the end of file. The record is taken in first, hence
  // pressed() is true although the result is false.
  EXPECT_FALSE(device.drain(on_change)) << "a closed pipe is a removed device";
  EXPECT_TRUE(device.pressed()) << "the caller releases a key held by a removed device";
}

TEST(EvdevFnDevice, ReadsARecordingFromAFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "fn.events";
  // The last fn(0) has no report after it and still counts: a change is given out at the key
  // record, not at the end of its frame.
  const std::vector<input_event> records = {key(KEY_A, 1), key(KEY_A, 0), kReport, fn(1),
                                            kReport,       fn(2),         kReport, fn(0)};
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(records.data()),
              static_cast<std::streamsize>(records.size() * sizeof(input_event)));
  }
  EvdevFnDevice device(util::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), "file");
  std::vector<bool> seen;
  EXPECT_FALSE(device.drain([&](bool down) { seen.push_back(down); })) << "ends at end of file";
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(EvdevFnDevice, FolderWithoutDevicesOffersNone) {
  testing::TempDir dir;
  { std::ofstream(dir.path() / "event0") << "not a device"; }
  EXPECT_TRUE(EvdevFnDevice::open_all(dir.path()).empty());
  EXPECT_FALSE(evdev_fn_available(dir.path()));
  EXPECT_FALSE(evdev_fn_available(dir.path() / "missing"));
}

// A watcher over two keyboards whose records the test writes into pipes.
struct TwoKeyboards : ::testing::Test {
  Pipe a;
  Pipe b;
  // Declared after the pipes because it takes their read ends, and so destroyed before them.
  std::unique_ptr<LinuxFnKeyWatcher> watcher = watcher_over(a, b);

  static std::unique_ptr<LinuxFnKeyWatcher> watcher_over(Pipe& a, Pipe& b) {
    std::vector<std::unique_ptr<EvdevFnDevice>> devices;
    devices.push_back(std::make_unique<EvdevFnDevice>(util::UniqueFd(a.read_end), "keyboard A"));
    devices.push_back(std::make_unique<EvdevFnDevice>(util::UniqueFd(b.read_end), "keyboard B"));
    auto watcher = LinuxFnKeyWatcher::create(nullptr, std::move(devices));
    if (!watcher) throw std::runtime_error(watcher.error().chain());
    return std::move(watcher).value();
  }
};

TEST_F(TwoKeyboards, TwoKeyboardsGiveOnePressAndOneRelease) {
  testing::WatcherRun run(*watcher);
  // Fn counts as down while either keyboard holds it. A's press gives true, B's press and repeat
  // add nothing, A's release leaves B holding, and B's release gives false.
  a.write({fn(1), kReport});
  ASSERT_TRUE(run.wait_keys(1));
  b.write({fn(1), kReport, fn(2), kReport});
  a.write({fn(0), kReport});
  b.write({fn(0), kReport});
  ASSERT_TRUE(run.wait_keys(2));
  a.write({fn(1), kReport, fn(0), kReport});
  ASSERT_TRUE(run.wait_keys(4));
  watcher->stop();
  EXPECT_TRUE(run.wait_end().value_or(dictation_hotkey::imp::WatchEnd{}).stopped);
  EXPECT_EQ(run.keys(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(TwoKeyboards, KeyboardRemovedWhileHeldReleasesAtOnce) {
  testing::WatcherRun run(*watcher);
  a.write({fn(1), kReport});
  ASSERT_TRUE(run.wait_keys(1));
  // No fn(0) is written: the release comes from the watcher, because a removed device itself still
  // reports the key as pressed.
  a.close_writer();
  ASSERT_TRUE(run.wait_keys(2));
  EXPECT_EQ(run.keys(), (std::vector<bool>{true, false}));

  // The other keyboard still works; once it goes too, nothing is left to watch.
  b.write({fn(1), kReport});
  ASSERT_TRUE(run.wait_keys(3));
  b.close_writer();
  // The fallback has stopped set to true, so a run that fails to end in time trips the check below
  // instead of passing it.
  const auto end = run.wait_end().value_or(dictation_hotkey::imp::WatchEnd{true, "still running"});
  EXPECT_FALSE(end.stopped);
  EXPECT_EQ(end.reason, "keyboard B removed");
  EXPECT_EQ(run.keys(), (std::vector<bool>{true, false, true, false}));
}

// Keyboards that appear in the devices folder while the watch runs (plugged in, or back after
// suspend) are watched from then on; here the folder is a temporary one and each new node opens
// a recording the test writes.
TEST(DeviceArrivals, AKeyboardPluggedInWhileWatchingIsWatched) {
  testing::TempDir dir;
  Pipe first;
  Pipe plugged;
  Pipe replugged;
  std::map<std::string, int> recordings = {{"event5", plugged.read_end},
                                           {"event6", replugged.read_end}};
  DeviceArrivals arrivals{dir.path(), [&](const std::filesystem::path& path) {
                            const auto it = recordings.find(path.filename().string());
                            if (it == recordings.end()) return std::unique_ptr<EvdevFnDevice>();
                            auto device = std::make_unique<EvdevFnDevice>(
                                util::UniqueFd(it->second), it->first);
                            // Each descriptor is handed out once; a second device over the same
                            // one would close it twice. The map is captured by reference and so
                            // has to outlive the watcher.
                            recordings.erase(it);
                            return device;
                          }};
  std::vector<std::unique_ptr<EvdevFnDevice>> devices;
  devices.push_back(std::make_unique<EvdevFnDevice>(util::UniqueFd(first.read_end), "built in"));
  auto watcher = LinuxFnKeyWatcher::create(nullptr, std::move(devices), std::move(arrivals));
  ASSERT_TRUE(watcher.ok());
  testing::WatcherRun run(**watcher);

  { std::ofstream(dir.path() / "mouse0") << ""; }  // not a keyboard with Fn
  { std::ofstream(dir.path() / "event5") << ""; }
  // It does not matter whether event5 has been opened yet, as the pipe keeps the bytes until a
  // device reads them.
  plugged.write({fn(1), kReport, fn(0), kReport});
  ASSERT_TRUE(run.wait_keys(2));
  // The key is up, so this adds no change and the next press is the third. The built-in keyboard's
  // pipe stays open, which leaves the watcher a device to watch.
  plugged.close_writer();  // unplugged
  { std::ofstream(dir.path() / "event6") << ""; }
  replugged.write({fn(1), kReport});
  ASSERT_TRUE(run.wait_keys(3));
  replugged.write({fn(0), kReport});
  ASSERT_TRUE(run.wait_keys(4));
  (*watcher)->stop();
  EXPECT_TRUE(run.wait_end().value_or(dictation_hotkey::imp::WatchEnd{}).stopped);
  EXPECT_EQ(run.keys(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(TwoKeyboards, StopBeforeRunEndsTheRunAtOnce) {
  watcher->stop();
  // The stop has to be remembered: run is called on this very thread, so nothing here could end it
  // later.
  const auto end = watcher->run([](bool) { ADD_FAILURE() << "no key was pressed"; });
  EXPECT_TRUE(end.stopped);
}

}  // namespace
}  // namespace murlowen::platform
