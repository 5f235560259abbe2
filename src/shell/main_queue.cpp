#include "shell/main_queue.hpp"

#include "platform/glib_handles.hpp"

namespace murlowen::shell {

std::shared_ptr<MainQueue> MainQueue::create(ScriptSink sink) {
  return std::shared_ptr<MainQueue>(new MainQueue(std::move(sink)));
}

MainQueue::~MainQueue() = default;

void MainQueue::post(Task task) {
  push(Item(std::move(task)));
}

void MainQueue::run_or_post(Task task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (items_.empty()) {
      lock.unlock();
      task();
      return;
    }
  }
  post(std::move(task));
}

void MainQueue::post_script(std::string target, std::string script) {
  push(Item(Script{std::move(target), std::move(script)}));
}

void MainQueue::push(Item item) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(item));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (!schedule) return;
  // The source keeps the queue alive until it has run.
  auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
  // Always through a source on the default context: invoking directly would run the drain on
  // the posting thread whenever the main loop happens to be idle.
  const platform::glib::Source source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  g_source_attach(source.get(), nullptr);
}

void MainQueue::drain() {
  std::deque<Item> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
    scheduled_ = false;
    if (closed_) return;
  }
  // Consecutive scripts for the same target become one evaluation; anything else in between
  // sends what was gathered first, so the posted order holds for every page.
  std::string target;
  std::string text;
  auto flush = [&] {
    if (!text.empty()) sink_(target, std::move(text));
    text.clear();
  };
  for (Item& item : batch) {
    if (auto* script = std::get_if<Script>(&item)) {
      if (script->target != target) {
        flush();
        target = script->target;
      }
      text += script->text;
      text += ";\n";
      continue;
    }
    flush();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    std::get<Task>(item)();
  }
  flush();
}

void MainQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  items_.clear();
}

}  // namespace murlowen::shell
