#pragma once
// Quitting without losing a recording. A quit (the tray's Quit, the restart after an installed
// update, SIGTERM when the session ends, SIGINT or SIGHUP from a terminal) first lets the main page
// finish its stop road: the capture
// stops, its files are joined and the meeting is stored with its transcript; the page says it is
// done by asking to exit. A capture still in the slot after that (a page that never knew of it) is
// stopped and joined here, and so is the capture of a page that can no longer answer (its web
// process is gone): its transcript is already kept beside the segments, and the next start stores
// them as a meeting. Past the bound the application ends anyway: the segments stay and the next
// start stores them as a meeting.
#include <chrono>
#include <functional>
#include <memory>

namespace murlowen {
class AppHandle;
}

namespace murlowen::shell {

inline constexpr std::chrono::milliseconds kQuitBound{15'000};

class QuitRoad {
 public:
  struct Deps {
    AppHandle& app;
    // The main page is loaded and can run its stop road.
    std::function<bool()> page_ready;
    // Runs a task on the main thread, from any thread.
    std::function<void(std::function<void()>)> post;
  };

  QuitRoad(Deps deps, std::chrono::milliseconds bound);
  ~QuitRoad();
  QuitRoad(const QuitRoad&) = delete;
  QuitRoad& operator=(const QuitRoad&) = delete;

  // Main thread. Starts a quit whose last step (ending or restarting the process) is `last`; a
  // request while one is under way is dropped, the first one's last step stands.
  void begin(std::function<void()> last);
  // Main thread. The page has finished what it had to store; false when no quit is under way.
  bool page_done();
  // Main thread. The main page's web process is gone, so it cannot finish a quit under way: the
  // capture is stopped here at once instead of waiting out the bound.
  void page_gone();
  bool under_way() const { return last_ != nullptr; }

 private:
  void finish_capture();
  void end();

  Deps deps_;
  std::chrono::milliseconds bound_;
  std::function<void()> last_;
  unsigned timer_ = 0;
  // The page's part is over: it answered, or it cannot answer; the capture is finished once.
  bool page_answered_ = false;
  // Lets a stop finishing on another thread find out whether the road is still there.
  std::shared_ptr<QuitRoad*> self_;
};

}  // namespace murlowen::shell
