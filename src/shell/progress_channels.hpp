#pragma once
// Progress channels: a call names "__CHANNEL__:<id>" in its arguments, and its plug-in sends
// messages on it that reach the calling page numbered in sending order. {"end": true} ends one.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace murlowen::shell {

class MainQueue;

// The channel names found at the top of a call's argument object.
std::vector<std::string> channels_in(const util::Json& args);

class ProgressChannels {
 public:
  explicit ProgressChannels(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

  // Sends `message` on `channel` to the page of window `label`; a name that is not a channel is
  // ignored. Safe from any thread.
  void send(const std::string& label, const std::string& channel, const util::OrderedJson& message);

 private:
  std::shared_ptr<MainQueue> queue_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> next_;
};

}  // namespace murlowen::shell
