/*
 * Finds input devices that can report KEY_FN and turns their raw event stream into press and
 * release calls. Opening and availability checks share one directory walk; they differ in whether
 * the callback keeps the descriptor or stops at the first hit. An opened device owns its
 * descriptor, and drain() passes bytes through partial_ to the decoder, to be called again when
 * the descriptor becomes readable.
 */
#include "platform/evdev_fn_device.hpp"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace murlowen::platform {

namespace {

// libevdev_free leaves the descriptor open, so the probe can end while the caller goes on using
// the same descriptor.
struct EvdevFree {
  void operator()(libevdev* dev) const { libevdev_free(dev); }
};

// The device's name when it reports KEY_FN; nothing otherwise.
std::optional<std::string> fn_device_name(int fd) {
  libevdev* raw = nullptr;
  if (libevdev_new_from_fd(fd, &raw) != 0) return std::nullopt;
  std::unique_ptr<libevdev, EvdevFree> dev(raw);
  if (libevdev_has_event_code(dev.get(), EV_KEY, KEY_FN) == 0) return std::nullopt;
  const char* name = libevdev_get_name(dev.get());
  return std::string(name != nullptr ? name : "input device");
}

// Hands over an open descriptor and a name per match; `found` returns false to end the walk. A
// directory that cannot be opened yields no entries, and a device this user may not read is passed
// over.
template <typename Found>
void for_each_fn_device(const std::filesystem::path& dir, Found&& found) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind("event", 0) != 0) continue;
    util::UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    if (auto name = fn_device_name(fd.get())) {
      if (!found(std::move(fd), std::move(*name))) return;
    }
  }
}

}  // namespace

std::vector<std::unique_ptr<EvdevFnDevice>> EvdevFnDevice::open_all(
    const std::filesystem::path& dir) {
  std::vector<std::unique_ptr<EvdevFnDevice>> out;
  for_each_fn_device(dir, [&](util::UniqueFd fd, std::string name) {
    const int raw_fd = fd.get();
    auto query = [raw_fd]() -> std::optional<bool> {
      std::array<unsigned char, KEY_MAX / 8 + 1> bits{};
      if (::ioctl(raw_fd, EVIOCGKEY(bits.size()), bits.data()) < 0) return std::nullopt;
      // One bit per key code: KEY_FN is 464, so its state is bit 0 of byte 58.
      return (bits[KEY_FN / 8] & (1u << (KEY_FN % 8))) != 0;
    };
    // The query holds the bare number, which stays valid because moving the owner does not close
    // the descriptor; the device keeps both together.
    out.push_back(std::make_unique<EvdevFnDevice>(std::move(fd), std::move(name), query));
    return true;
  });
  return out;
}

bool evdev_fn_available(const std::filesystem::path& dir) {
  bool any = false;
  for_each_fn_device(dir, [&](util::UniqueFd, std::string) {
    any = true;
    return false;
  });
  return any;
}

EvdevFnDevice::EvdevFnDevice(util::UniqueFd fd, std::string name, EvdevFnDecoder::StateQuery query)
    : fd_(std::move(fd)), name_(std::move(name)), decoder_(std::move(query)) {
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  // drain() reads until EAGAIN, so a blocking descriptor would hang it once the queue is empty.
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

bool EvdevFnDevice::drain(const std::function<void(bool down)>& on_change) {
  std::array<char, sizeof(input_event) * 64> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got == 0) return false;  // the end of a recording or a closed pipe
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;  // ENODEV: the device was removed
    }
    // A read may end inside an event. With 24-byte events, 60 bytes give two events and leave 12
    // bytes for the next read to complete.
    partial_.insert(partial_.end(), buffer.data(), buffer.data() + got);
    std::size_t used = 0;
    for (; used + sizeof(input_event) <= partial_.size(); used += sizeof(input_event)) {
      input_event event{};
      std::memcpy(&event, partial_.data() + used, sizeof event);
      if (auto change = decoder_.feed(event)) on_change(*change);
    }
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace murlowen::platform
