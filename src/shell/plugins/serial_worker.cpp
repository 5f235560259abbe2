#include "shell/plugins/serial_worker.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <exception>

#include "util/log.hpp"

namespace murlowen::shell::plugins {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { loop(); });
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void SerialWorker::loop() {
  // Thread names are limited to 15 characters.
  ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task answers its own call; one that throws must not take the worker down with it.
    try {
      task();
    } catch (const std::exception& e) {
      util::log_err(fmt::format("[{}] task failed: {}", name_, e.what()));
    } catch (...) {
      util::log_err(fmt::format("[{}] task failed", name_));
    }
  }
}

}  // namespace murlowen::shell::plugins
