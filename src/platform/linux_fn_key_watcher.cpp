/*
 * Merges the X source and the evdev devices into one stream of key changes with a poll loop. Both
 * report through the same `change` closure, which counts holders and calls on_key when the count
 * leaves or reaches zero. The loop ends on stop(), on a lost X connection, on a poll error or when
 * no source is left; WatchEnd's first field is true for stop() alone.
 */
#include "platform/linux_fn_key_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace murlowen::platform {

using dictation_hotkey::imp::WatchEnd;

util::Result<std::unique_ptr<LinuxFnKeyWatcher>> LinuxFnKeyWatcher::create(
    std::unique_ptr<X11FnSource> x, std::vector<std::unique_ptr<EvdevFnDevice>> devices) {
  util::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return util::Error(std::string("eventfd: ") + std::strerror(errno));
  // The constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<LinuxFnKeyWatcher>(
      new LinuxFnKeyWatcher(std::move(wake), std::move(x), std::move(devices)));
}

LinuxFnKeyWatcher::LinuxFnKeyWatcher(util::UniqueFd wake, std::unique_ptr<X11FnSource> x,
                                     std::vector<std::unique_ptr<EvdevFnDevice>> devices)
    : wake_(std::move(wake)), x_(std::move(x)), devices_(std::move(devices)) {}

void LinuxFnKeyWatcher::stop() {
  const std::uint64_t one = 1;
  // The eventfd is not read back, so it stays readable: a stop() that comes before run() still
  // ends it at its first poll.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

WatchEnd LinuxFnKeyWatcher::run(const std::function<void(bool down)>& on_key) {
  int held = 0;  // sources holding the key now
  const auto change = [&](bool down) {
    if (down) {
      // If X and a keyboard both see one press, held goes 1, 2 and on_key(true) runs once; the
      // releases take it to 1, then 0, and on_key(false) runs once. A release with nothing held is
      // ignored.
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
    if (!x_ && devices_.empty()) {
      return {false, last_removed.empty() ? "no keyboard to watch" : last_removed + " removed"};
    }
    fds.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    if (x_) fds.push_back({x_->fd(), POLLIN, 0});
    for (const auto& device : devices_) fds.push_back({device->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return {false, std::string("poll: ") + std::strerror(errno)};
    }
    if (fds[0].revents != 0) return {true, ""};
    // Slot 0 is the wake descriptor and slot 1 is X when present. X needs no check here, since the
    // top of the loop drains it after every wake-up.
    const std::size_t first_device = x_ ? 2 : 1;
    // Backwards, so that erasing a device shifts just those already handled and index i still
    // matches its pollfd.
    for (std::size_t i = devices_.size(); i-- > 0;) {
      if (fds[first_device + i].revents == 0) continue;
      EvdevFnDevice& device = *devices_[i];
      if (device.drain(change)) continue;
      // Removed while held: its release will never come.
      if (device.pressed()) change(false);
      last_removed = device.name();
      devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace murlowen::platform
