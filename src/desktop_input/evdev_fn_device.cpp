/*
 * Finds the input devices that report KEY_FN and turns their data into press and release
 * callbacks. Opening probes a node with libevdev; the resulting object keeps the descriptor, the
 * name and a decoder that can query the key through the same descriptor. drain rebuilds whole
 * records from the bytes it reads and feeds them to the decoder in order.
 */
#include "desktop_input/evdev_fn_device.hpp"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace murlowen::platform {

namespace {

struct EvdevFree {
  void operator()(libevdev* dev) const { libevdev_free(dev); }
};

// The device's name when it reports KEY_FN; nothing otherwise.
std::optional<std::string> fn_device_name(int fd) {
  libevdev* raw = nullptr;
  if (libevdev_new_from_fd(fd, &raw) != 0) return std::nullopt;
  // Used for the probe only. Freeing it does not close fd, which stays with the caller.
  std::unique_ptr<libevdev, EvdevFree> dev(raw);
  if (libevdev_has_event_code(dev.get(), EV_KEY, KEY_FN) == 0) return std::nullopt;
  const char* name = libevdev_get_name(dev.get());
  return std::string(name != nullptr ? name : "input device");
}

// The device at `path`, opened, when this process may read it and it reports KEY_FN.
std::optional<std::pair<util::UniqueFd, std::string>> open_fn_device(
    const std::filesystem::path& path) {
  // A prefix test: event3 is tried, mice is skipped without being opened.
  if (path.filename().string().rfind("event", 0) != 0) return std::nullopt;
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  auto name = fn_device_name(fd.get());
  if (!name) return std::nullopt;
  return std::pair{std::move(fd), std::move(*name)};
}

}  // namespace

std::unique_ptr<EvdevFnDevice> EvdevFnDevice::open(const std::filesystem::path& path) {
  auto device = open_fn_device(path);
  if (!device) return nullptr;
  // Moving the UniqueFd into the device leaves the descriptor number unchanged, so the query can
  // hold the plain number.
  const int raw_fd = device->first.get();
  auto query = [raw_fd]() -> std::optional<bool> {
    std::array<unsigned char, KEY_MAX / 8 + 1> bits{};
    if (::ioctl(raw_fd, EVIOCGKEY(bits.size()), bits.data()) < 0) return std::nullopt;
    // The kernel fills one bit per key code. KEY_FN is 464, so its state is bit 0 of byte 58.
    return (bits[KEY_FN / 8] & (1u << (KEY_FN % 8))) != 0;
  };
  auto out =
      std::make_unique<EvdevFnDevice>(std::move(device->first), std::move(device->second), query);
  out->path_ = path;
  return out;
}

std::vector<std::unique_ptr<EvdevFnDevice>> EvdevFnDevice::open_all(
    const std::filesystem::path& dir) {
  std::vector<std::unique_ptr<EvdevFnDevice>> out;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (auto device = open(entry.path())) out.push_back(std::move(device));
  }
  return out;
}

bool evdev_fn_available(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (open_fn_device(entry.path())) return true;
  }
  return false;
}

EvdevFnDevice::EvdevFnDevice(util::UniqueFd fd, std::string name, EvdevFnDecoder::StateQuery query)
    : fd_(std::move(fd)), name_(std::move(name)), decoder_(std::move(query)) {
  // drain reads until the descriptor would block, so a blocking one would hang it. open sets the
  // flag already; a descriptor passed straight to this constructor may lack it.
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
}

// True means everything available was read and more may come; false means the source has ended or
// failed.
bool EvdevFnDevice::drain(const std::function<void(bool down)>& on_change) {
  std::array<char, sizeof(input_event) * 64> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got == 0) return false;  // the end of a recording or a closed pipe
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;  // ENODEV: the device was removed
    }
    partial_.insert(partial_.end(), buffer.data(), buffer.data() + got);
    std::size_t used = 0;
    for (; used + sizeof(input_event) <= partial_.size(); used += sizeof(input_event)) {
      input_event event{};
      // Copied out because a record's bytes in the buffer need not be aligned for input_event.
      std::memcpy(&event, partial_.data() + used, sizeof event);
      if (auto change = decoder_.feed(event)) on_change(*change);
    }
    // An incomplete record waits for the next read: with 24-byte records, 60 bytes give two events
    // and leave 12.
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

}  // namespace murlowen::platform
