/*
 * Recognises channel names in a call's arguments and turns each message sent on one into a script
 * call in the page, carrying the channel's id and a running index. The counters are kept by window
 * label and id under a mutex, so two windows using the same id count separately.
 */
#include "shell/progress_channels.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "shell/main_queue.hpp"

namespace murlowen::shell {
namespace {

constexpr const char* kChannelPrefix = "__CHANNEL__:";

std::optional<std::uint64_t> channel_id(const std::string& channel) {
  const std::string_view prefix = kChannelPrefix;
  // The bare prefix is refused too, since an id needs at least one digit.
  if (channel.size() <= prefix.size() || channel.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (std::size_t i = prefix.size(); i < channel.size(); ++i) {
    if (channel[i] < '0' || channel[i] > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(channel[i] - '0');
  }
  return id;
}

}  // namespace

std::vector<std::string> channels_in(const util::Json& args) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    if (value.is_string() && channel_id(value.get<std::string>()))
      out.push_back(value.get<std::string>());
  }
  return out;
}

void ProgressChannels::send(const std::string& label, const std::string& channel,
                            const util::OrderedJson& message) {
  const auto id = channel_id(channel);
  if (!id) return;
  std::uint64_t index = 0;
  const bool end = message.is_object() && message.size() == 1 && message.contains("end");
  {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(label, *id);
    // A new entry starts at zero, so the first message gets index 0.
    index = next_[key]++;
    // The end message has taken its index by now; a later message with the same id would count
    // from 0 again.
    if (end) next_.erase(key);
  }
  queue_->post_script(
      label, fmt::format("window.__MURLOWEN__&&window.__MURLOWEN__._channel({},{},{})", *id, index,
                         util::dump_compact(message)));
}

}  // namespace murlowen::shell
