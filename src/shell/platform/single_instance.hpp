#pragma once
// One running copy per user session: the application's identifier is claimed as a name on the
// session bus. A later start finds the name taken, hands its request to the running copy (which
// brings its main window back) and ends. Without a session bus every start runs on its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/glib_handles.hpp"

typedef struct _GApplication GApplication;

namespace murlowen::platform {

class SingleInstance {
 public:
  // `event_time` is the X server time of the user's request when the launcher passed one
  // (startup notification), else 0. Runs on the main thread while the main loop runs.
  using ReopenHandler = std::function<void(std::uint32_t event_time)>;

  // Claims `app_id` on the session bus. When another copy holds it, `is_primary()` is false.
  explicit SingleInstance(const std::string& app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool is_primary() const { return primary_; }
  // Primary only: what to do when a later start hands over.
  void on_reopen(ReopenHandler handler) { on_reopen_ = std::move(handler); }
  // Later starts only: passes this start (with its startup notification) to the running copy
  // and waits for its answer; returns the exit code that answer carries.
  int hand_over(const std::string& program);

  // The time in a startup notification id ("…_TIME<n>"), or 0.
  static std::uint32_t startup_time(const char* startup_id);

 private:
  glib::Object<GApplication> app_;
  bool primary_ = true;
  ReopenHandler on_reopen_;
};

}  // namespace murlowen::platform
