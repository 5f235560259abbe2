/*
 * Merges the X source and the evdev devices into one stream of presses and releases with a single
 * poll loop. create() prepares the wake-up and directory descriptors, run() owns the loop and
 * changes the device list as keyboards come and go, and stop() only writes to the eventfd that the
 * loop polls. The loop drains X first, checks that a key is left, waits, then handles devices and
 * finally arrivals.
 */
#include "desktop_input/linux_fn_key_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace murlowen::platform {

using dictation_hotkey::imp::WatchEnd;

namespace {

// A node appears (IN_CREATE) before udev lets this user read it (IN_ATTRIB).
constexpr std::uint32_t kArrivalEvents = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;

}  // namespace

util::Result<std::unique_ptr<LinuxFnKeyWatcher>> LinuxFnKeyWatcher::create(
    std::unique_ptr<X11FnSource> x, std::vector<std::unique_ptr<EvdevFnDevice>> devices,
    DeviceArrivals arrivals) {
  util::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return util::Error(std::string("eventfd: ") + std::strerror(errno));
  util::UniqueFd arrivals_fd;
  if (!arrivals.dir.empty()) {
    // A machine without the folder (no input devices at all) simply gets no arrivals.
    util::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // A failed watch is no error: the local descriptor closes at the end of this block and the
    // watcher runs with the devices it was given.
    if (fd.valid() && ::inotify_add_watch(fd.get(), arrivals.dir.c_str(), kArrivalEvents) >= 0) {
      arrivals_fd = std::move(fd);
    }
  }
  return std::unique_ptr<LinuxFnKeyWatcher>(
      new LinuxFnKeyWatcher(std::move(wake), std::move(x), std::move(devices), std::move(arrivals),
                            std::move(arrivals_fd)));
}

LinuxFnKeyWatcher::LinuxFnKeyWatcher(util::UniqueFd wake, std::unique_ptr<X11FnSource> x,
                                     std::vector<std::unique_ptr<EvdevFnDevice>> devices,
                                     DeviceArrivals arrivals, util::UniqueFd arrivals_fd)
    : wake_(std::move(wake)),
      x_(std::move(x)),
      devices_(std::move(devices)),
      arrivals_(std::move(arrivals)),
      arrivals_fd_(std::move(arrivals_fd)) {}

// The loop never reads the eventfd back, so it stays readable: a stop() that comes before run()
// still ends it at its first poll.
void LinuxFnKeyWatcher::stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

bool LinuxFnKeyWatcher::has_fn_key() const {
  return (x_ && !x_->fn_keycodes().empty()) || !devices_.empty();
}

// Records vary in length, a header plus `len` bytes of padded name, so each step moves by both.
// The buffer is aligned because the records are read in place.
void LinuxFnKeyWatcher::take_arrivals() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(arrivals_fd_.get(), buffer.data(), buffer.size());
    if (got <= 0) return;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Without a name the event is not about an entry in the folder, so there is nothing to open.
      if (event->len == 0) continue;
      const std::filesystem::path path = arrivals_.dir / event->name;
      // One keyboard can raise several events, such as creation and then a permission change;
      // comparing paths keeps it from being opened twice and counted twice.
      const bool watched = std::any_of(devices_.begin(), devices_.end(),
                                       [&](const auto& device) { return device->path() == path; });
      if (watched) continue;
      // A node not readable yet gives null and is dropped here; its later IN_ATTRIB brings another
      // try.
      if (auto device = arrivals_.open(path)) devices_.push_back(std::move(device));
    }
  }
}

WatchEnd LinuxFnKeyWatcher::run(const std::function<void(bool down)>& on_key) {
  int held = 0;  // sources holding the key now
  // Only the steps 0 to 1 and 1 to 0 are reported. If X and a device both see one press, the count
  // goes 1, 2 and back 1, 0, giving one call with true and one with false.
  const auto change = [&](bool down) {
    if (down) {
      if (held++ == 0) on_key(true);
    } else if (held > 0 && --held == 0) {
      on_key(false);
    }
  };
  std::string last_removed;
  std::vector<pollfd> fds;
  for (;;) {
    // XCB may hold events it read while waiting for a reply; they never make the socket readable.
    if (x_ && !x_->drain(change)) return {false, "lost the X connection"};
    // Checked on every round, since draining X can reload the keymap and the last round may have
    // removed the final device.
    if (!has_fn_key()) {
      if (!last_removed.empty()) return {false, last_removed + " removed"};
      return {false, x_ ? "no key is bound to XF86Fn" : "no keyboard to watch"};
    }
    fds.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    if (arrivals_fd_.valid()) fds.push_back({arrivals_fd_.get(), POLLIN, 0});
    if (x_) fds.push_back({x_->fd(), POLLIN, 0});
    // Devices start at index 1, 2 or 3, depending on whether the arrivals and X descriptors are
    // present.
    const std::size_t first_device = fds.size();
    for (const auto& device : devices_) fds.push_back({device->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return {false, std::string("poll: ") + std::strerror(errno)};
    }
    if (fds[0].revents != 0) return {true, ""};
    // Going backwards keeps the lower indices of `devices_` in step with `fds` when an entry is
    // erased.
    for (std::size_t i = fds.size() - first_device; i-- > 0;) {
      if (fds[first_device + i].revents == 0) continue;
      EvdevFnDevice& device = *devices_[i];
      if (device.drain(change)) continue;
      // Removed while held: its release will never come.
      if (device.pressed()) change(false);
      last_removed = device.name();
      devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Arrivals come after the device loop: new devices have no entry in `fds`, and a node that
    // returns under its old path must not be mistaken for the one just removed.
    if (arrivals_fd_.valid() && fds[1].revents != 0) take_arrivals();
  }
}

}  // namespace murlowen::platform
