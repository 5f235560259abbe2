#pragma once
// Work handed to the GTK main thread from any thread, run in the order it was posted. Scripts for
// the pages are gathered while the queue drains, so a burst of events costs one evaluation per
// page instead of one per event.
#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace murlowen::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Task = std::function<void()>;
  // Receives the gathered script of one page ("" = every page).
  using ScriptSink = std::function<void(const std::string& target, std::string script)>;

  static std::shared_ptr<MainQueue> create(ScriptSink sink);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Safe from any thread; dropped once the queue is closed.
  void post(Task task);
  // Runs `task` at once when called on the main thread with nothing waiting before it (a reply
  // to a call that answered synchronously), otherwise posts it behind what is waiting.
  void run_or_post(Task task);
  void post_script(std::string target, std::string script);

  // Main thread: drops what is pending and refuses everything after.
  void close();

 private:
  struct Script {
    std::string target;
    std::string text;
  };
  using Item = std::variant<Task, Script>;

  explicit MainQueue(ScriptSink sink) : sink_(std::move(sink)) {}
  void push(Item item);
  void drain();

  ScriptSink sink_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace murlowen::shell
