/*
 * Runs a quit as a sequence whose under-way state is a non-null `last_`. Starting it arms a timer
 * and asks the page to finish; the page's answer, its loss or its absence from the start leads to
 * stopping any capture left, and then to the last step. The timer goes to the last step directly,
 * so a page or a join that hangs does not hold the quit.
 */
#include "shell/quit_road.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <utility>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "runtime.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace murlowen::shell {

QuitRoad::QuitRoad(Deps deps, std::chrono::milliseconds bound)
    : deps_(std::move(deps)), bound_(bound), self_(std::make_shared<QuitRoad*>(this)) {}

// A stop still running elsewhere may post its task later; the cleared pointer makes that task do
// nothing. The timer holds a raw `this` and must go as well.
QuitRoad::~QuitRoad() {
  *self_ = nullptr;
  if (timer_ != 0) g_source_remove(timer_);
}

void QuitRoad::begin(std::function<void()> last) {
  if (under_way()) return;
  last_ = std::move(last);
  page_answered_ = false;
  const bool recording = static_cast<bool>(*deps_.app.state().capture_session.lock());
  if (recording) util::log_out("[shell] quit: finishing the recording first");
  timer_ = g_timeout_add(
      static_cast<guint>(bound_.count()),
      +[](gpointer data) -> gboolean {
        auto* road = static_cast<QuitRoad*>(data);
        // The return value removes the source, so the id is cleared before `end` could remove it
        // too.
        road->timer_ = 0;
        util::log_err(
            fmt::format("[shell] quit: not finished within {} s; a recording's segments stay for "
                        "the next start",
                        road->bound_.count() / 1000.0));
        road->end();
        return G_SOURCE_REMOVE;
      },
      this);
  if (deps_.page_ready()) {
    deps_.app.emit("quit_requested", util::OrderedJson(nullptr));
  } else {
    // There is no page to wait for; marking its part done keeps a later `page_done` from finishing
    // the capture again.
    page_answered_ = true;
    finish_capture();
  }
}

bool QuitRoad::page_done() {
  if (!under_way()) return false;
  if (!page_answered_) {
    page_answered_ = true;
    finish_capture();
  }
  return true;
}

void QuitRoad::page_gone() {
  if (!under_way() || page_answered_) return;
  page_answered_ = true;
  util::log_err("[shell] quit: the page can no longer finish the recording; stopping it here");
  finish_capture();
}

void QuitRoad::finish_capture() {
  std::shared_ptr<capture::CaptureSession> session;
  {
    auto slot = deps_.app.state().capture_session.lock();
    // Moving the session out empties the slot, and the lock is released before the stop and the
    // join begin.
    session = std::move(*slot);
  }
  if (!session) return end();
  util::log_out("[shell] quit: stopping the recording the page did not stop");
  session->request_stop();
  // The joins wait on threads and files: the blocking pool's work, never the main thread's.
  std::weak_ptr<QuitRoad*> road = self_;
  auto post = deps_.post;
  deps_.app.runtime().spawn_blocking([session, road, post] {
    [[maybe_unused]] auto finished = session->finish();
    post([road] {
      if (auto alive = road.lock(); alive && *alive != nullptr) (*alive)->end();
    });
  });
}

void QuitRoad::end() {
  // If the bound passed while the join was running, `last_` is already cleared and the late
  // arrival stops here.
  if (!under_way()) return;
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  // Cleared first: a last step that returns (a restart that could not start the program) leaves
  // the application running and ready for another quit.
  auto last = std::exchange(last_, nullptr);
  last();
}

}  // namespace murlowen::shell
