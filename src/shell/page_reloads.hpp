#pragma once
// When a page's web process dies, the page is loaded again after a pause that doubles with each
// death in a row, and after a few deaths in a row the shell stops trying: a web process that
// cannot start (no graphics driver, for example) would otherwise be started again and again
// for as long as the program runs. A page that lived for a while starts the count over.
#include <chrono>
#include <optional>

namespace murlowen::shell {

struct PageReloadPolicy {
  std::chrono::milliseconds first_delay{500};
  unsigned max_reloads = 5;                  // deaths in a row answered with a reload
  std::chrono::milliseconds steady{60'000};  // a page that lived this long starts over at first
};

class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PageReloads(PageReloadPolicy policy, Clock::time_point started = Clock::now())
      : policy_(policy), started_(started) {}

  // The page's web process died at `now`: how long to wait before loading it again, or nothing
  // when the shell gives up on it.
  std::optional<std::chrono::milliseconds> on_death(Clock::time_point now);
  // The page was loaded again at `now`.
  void reloaded(Clock::time_point now) { started_ = now; }
  // Deaths in a row so far.
  unsigned deaths() const { return deaths_; }

 private:
  PageReloadPolicy policy_;
  Clock::time_point started_;
  unsigned deaths_ = 0;
};

}  // namespace murlowen::shell
