#pragma once
// The Fn key watcher on Linux: the X server and evdev keyboards, watched together on one thread.
// The key counts as down while any of them holds it, so a key seen by two sources still gives one
// press and one release. Keyboards that appear while it runs (plugged in, reconnected after
// suspend) are watched as they come; the run ends once no key is left that could start a
// dictation.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "desktop_input/evdev_fn_device.hpp"
#include "desktop_input/x11_fn_source.hpp"
#include "dictation_hotkey/fn_key_watcher.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::platform {

// Where new input devices show up, and how one is opened (a test may hand in recordings).
struct DeviceArrivals {
  std::filesystem::path dir;  // not watched when empty or missing
  std::function<std::unique_ptr<EvdevFnDevice>(const std::filesystem::path&)> open =
      &EvdevFnDevice::open;
};

class LinuxFnKeyWatcher final : public dictation_hotkey::imp::FnKeyWatcher {
 public:
  // `x` may be null, `devices` empty; the run ends at once as lost when neither has an Fn key.
  static util::Result<std::unique_ptr<LinuxFnKeyWatcher>> create(
      std::unique_ptr<X11FnSource> x, std::vector<std::unique_ptr<EvdevFnDevice>> devices,
      DeviceArrivals arrivals = {});

  dictation_hotkey::imp::WatchEnd run(const std::function<void(bool down)>& on_key) override;
  void stop() override;

 private:
  LinuxFnKeyWatcher(util::UniqueFd wake, std::unique_ptr<X11FnSource> x,
                    std::vector<std::unique_ptr<EvdevFnDevice>> devices, DeviceArrivals arrivals,
                    util::UniqueFd arrivals_fd);
  // Opens the devices named by the pending directory notifications that are not watched yet.
  void take_arrivals();
  bool has_fn_key() const;

  util::UniqueFd wake_;  // an eventfd: stop() makes it readable
  std::unique_ptr<X11FnSource> x_;
  std::vector<std::unique_ptr<EvdevFnDevice>> devices_;
  DeviceArrivals arrivals_;
  util::UniqueFd arrivals_fd_;  // inotify on arrivals_.dir; invalid when not watched
};

}  // namespace murlowen::platform
