#pragma once
// Sets this process's soft limit on descriptors for the life of the guard.
#include <sys/resource.h>

namespace murlowen::testing {

class DescriptorLimit {
 public:
  // 0 leaves the limit as it is.
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    if (soft == 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace murlowen::testing
