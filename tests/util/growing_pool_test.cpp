// A pool whose growth the system refuses (the process is at its thread limit) still runs every
// task on the threads it has, and its join ends.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "util/growing_pool.hpp"

namespace murlowen::util {
namespace {

using namespace std::chrono_literals;

// From here on the kernel refuses this thread's new threads as it does at the thread limit
// (clone fails with EAGAIN; clone3 looks absent so the C library falls back to clone).
bool refuse_new_threads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs `body` in a child process and answers its exit code, or -1 when it has not ended within
// a minute (then it is killed).
int in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(GrowingPool, TasksPostedWhenNoThreadCanBeAddedRunOnTheThreadsThereAre) {
  // Exit codes: 0 all ran in order and join ended, 1 wrong order or count, 2 a post threw,
  // 3 the filter could not be set.
  const int code = in_child([] {
    GrowingPool pool(1, 4);
    if (!refuse_new_threads()) return 3;
    std::promise<void> gate;
    std::mutex mutex;
    std::string ran;
    const auto record = [&](char c) {
      std::lock_guard lock(mutex);
      ran += c;
    };
    try {
      // The one thread is held, so each later task would want a thread of its own.
      pool.post([&, open = gate.get_future().share()] {
        open.wait();
        record('a');
      });
      pool.post([&] { record('b'); });
      pool.post([&] { record('c'); });
    } catch (const std::exception&) {
      return 2;
    }
    gate.set_value();
    pool.join();
    return ran == "abc" && pool.threads() == 1 ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "-1: join never ended";
}

TEST(GrowingPool, APoolThatCannotStartAnyThreadSaysSo) {
  const int code = in_child([] {
    if (!refuse_new_threads()) return 3;
    try {
      GrowingPool pool(2, 4);
    } catch (const std::system_error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace murlowen::util
