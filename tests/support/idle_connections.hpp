#pragma once
// Idle connections to a loopback port, held by a child process so that only the server's side of
// each counts against the caller's descriptors; all of them close when the holder goes. With
// `reopen`, each one the server closes is opened again at once, as a process bent on keeping
// others out would. Made once every connection is opened.
#include <sys/types.h>

#include <cstdint>

#include "util/unique_fd.hpp"

namespace murlowen::testing {

class IdleConnections {
 public:
  IdleConnections(std::uint16_t port, int count, bool reopen = false);
  ~IdleConnections() { close_all(); }
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  void close_all();

 private:
  util::UniqueFd release_;
  pid_t pid_ = -1;
};

}  // namespace murlowen::testing
