#pragma once
// The Fn key watcher on Linux: the X server and evdev keyboards, watched together on one thread.
// The key counts as down while any of them holds it, so a key seen by two sources still gives one
// press and one release.
#include <memory>
#include <vector>

#include "dictation_hotkey/fn_key_watcher.hpp"
#include "platform/evdev_fn_device.hpp"
#include "platform/x11_fn_source.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::platform {

class LinuxFnKeyWatcher final : public dictation_hotkey::imp::FnKeyWatcher {
 public:
  // `x` may be null, `devices` empty; with neither the run ends at once as lost.
  static util::Result<std::unique_ptr<LinuxFnKeyWatcher>> create(
      std::unique_ptr<X11FnSource> x, std::vector<std::unique_ptr<EvdevFnDevice>> devices);

  dictation_hotkey::imp::WatchEnd run(const std::function<void(bool down)>& on_key) override;
  void stop() override;

 private:
  LinuxFnKeyWatcher(util::UniqueFd wake, std::unique_ptr<X11FnSource> x,
                    std::vector<std::unique_ptr<EvdevFnDevice>> devices);

  util::UniqueFd wake_;  // an eventfd: stop() makes it readable
  std::unique_ptr<X11FnSource> x_;
  std::vector<std::unique_ptr<EvdevFnDevice>> devices_;
};

}  // namespace murlowen::platform
