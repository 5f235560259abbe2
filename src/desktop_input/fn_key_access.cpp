/*
 * Probes the X server and the input devices to tell whether a dictation can start, and builds the
 * watcher that listens for the key. Each readiness answer is worked out afresh from the stored
 * options, so a keyboard plugged in or a key bound later is noticed. open() makes its own attempt
 * instead of relying on an earlier answer.
 */
#include "desktop_input/fn_key_access.hpp"

#include "desktop_input/evdev_fn_device.hpp"
#include "desktop_input/linux_fn_key_watcher.hpp"
#include "desktop_input/x11_fn_source.hpp"

namespace murlowen::platform {

namespace {

// The pointer borrows the string inside `options`, so it is good only while that object lives
// unchanged.
const char* display_name(const FnKeyAccessOptions& options) {
  return options.display.empty() ? nullptr : options.display.c_str();
}

class LinuxFnKeyAccess final : public dictation_hotkey::imp::FnKeyAccess {
 public:
  explicit LinuxFnKeyAccess(FnKeyAccessOptions options) : options_(std::move(options)) {}

  bool trusted() override { return fn_key_readiness(options_).ready; }
  std::string why_not_trusted() override { return fn_key_readiness(options_).why_not; }

  util::Result<std::unique_ptr<dictation_hotkey::imp::FnKeyWatcher>> open() override {
    auto x = X11FnSource::open(display_name(options_));
    auto devices = EvdevFnDevice::open_all(options_.input_dir);
    // One source is enough. The X error is read only here, where `x` is known to have failed.
    if (!x && devices.empty()) {
      return util::Error(x.error().message() + "; no readable input device reports KEY_FN");
    }
    // The folder goes along even when devices were found, so that later arrivals are watched too.
    auto watcher = LinuxFnKeyWatcher::create(x ? std::move(x).value() : nullptr, std::move(devices),
                                             {options_.input_dir});
    if (!watcher) return std::move(watcher).error();
    return std::unique_ptr<dictation_hotkey::imp::FnKeyWatcher>(std::move(watcher).value());
  }

 private:
  FnKeyAccessOptions options_;
};

}  // namespace

std::shared_ptr<dictation_hotkey::imp::FnKeyAccess> make_fn_key_access(FnKeyAccessOptions options) {
  return std::make_shared<LinuxFnKeyAccess>(std::move(options));
}

FnKeyReadiness fn_key_readiness(const FnKeyAccessOptions& options) {
  const X11Readiness x = x11_readiness(display_name(options));
  if (!x.reachable) return {false, "no X display to type into"};
  if (!x.typing) return {false, "the X server has no XTEST extension to type with"};
  // Devices are scanned only when X offers no usable key; a bound key settles it without touching
  // the folder.
  if (!x.fn_key && !evdev_fn_available(options.input_dir)) {
    return {false, "no key is bound to XF86Fn and no readable input device reports KEY_FN"};
  }
  return {true, ""};
}

bool typing_available(const FnKeyAccessOptions& options) {
  return x11_readiness(display_name(options)).typing;
}

}  // namespace murlowen::platform
