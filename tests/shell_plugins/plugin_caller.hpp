#pragma once
// Calls a plug-in the way the shell does and waits for its answer; channel messages are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugin.hpp"

namespace murlowen::testing {

using Answer = util::Result<util::OrderedJson>;

struct ChannelLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, util::OrderedJson>> messages;

  std::vector<std::pair<std::string, util::OrderedJson>> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// Starts a call; the future holds its answer.
inline std::future<Answer> start_call(shell::Plugin& plugin, std::string op, util::Json args,
                                      std::shared_ptr<ChannelLog> log = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  std::future<Answer> future = promise->get_future();
  shell::PluginCall call;
  call.op = std::move(op);
  call.args = std::move(args);
  call.window_label = "main";
  call.respond = [promise, answered](Answer answer) {
    // A second answer is a fault of the plug-in.
    if (answered->fetch_add(1) == 0) {
      promise->set_value(std::move(answer));
    } else {
      ADD_FAILURE() << "a call was answered twice";
    }
  };
  call.send_channel = [log](const std::string& channel, const util::OrderedJson& message) {
    if (!log) return;
    std::lock_guard lock(log->mutex);
    log->messages.emplace_back(channel, message);
  };
  plugin.handle(std::move(call));
  return future;
}

// Calls and waits (generously) for the answer.
inline Answer call(shell::Plugin& plugin, std::string op, util::Json args = util::Json::object(),
                   std::shared_ptr<ChannelLog> log = nullptr) {
  auto future = start_call(plugin, std::move(op), std::move(args), std::move(log));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 60 s";
    return util::Error("no answer");
  }
  return future.get();
}

}  // namespace murlowen::testing
