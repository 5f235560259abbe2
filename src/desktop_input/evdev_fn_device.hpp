#pragma once
// A keyboard under /dev/input that reports KEY_FN, read without grabbing it (every key still
// reaches the rest of the system). The same reader takes recorded event records from a file or
// a pipe.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_input/evdev_fn_decoder.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::platform {

class EvdevFnDevice {
 public:
  // Every device under `dir` that this process may read and that reports KEY_FN.
  static std::vector<std::unique_ptr<EvdevFnDevice>> open_all(
      const std::filesystem::path& dir = "/dev/input");
  // The device at `path` when this process may read it and it reports KEY_FN; null otherwise.
  static std::unique_ptr<EvdevFnDevice> open(const std::filesystem::path& path);

  // Records from `fd` (made non-blocking here). `query` reads the key's state afresh after lost
  // events; see EvdevFnDecoder.
  EvdevFnDevice(util::UniqueFd fd, std::string name, EvdevFnDecoder::StateQuery query = {});

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Where the device was opened from; empty for records given as a descriptor.
  const std::filesystem::path& path() const { return path_; }
  // Reads every record available now and reports each change of the key's state. False once
  // the device is gone (removed, or the end of a recording); a key still down then stays down
  // here, for the caller to release.
  bool drain(const std::function<void(bool down)>& on_change);
  bool pressed() const { return decoder_.down(); }

 private:
  util::UniqueFd fd_;
  std::string name_;
  std::filesystem::path path_;
  EvdevFnDecoder decoder_;
  std::vector<char> partial_;  // the start of a record split across reads (pipes)
};

// Whether any device under `dir` is readable and reports KEY_FN.
bool evdev_fn_available(const std::filesystem::path& dir = "/dev/input");

}  // namespace murlowen::platform
