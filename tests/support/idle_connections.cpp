#include "support/idle_connections.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace murlowen::testing {

IdleConnections::IdleConnections(std::uint16_t port, int count, bool reopen) {
  int ends[2];
  int ready_ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  util::UniqueFd read_end(ends[0]);
  release_ = util::UniqueFd(ends[1]);
  if (::pipe2(ready_ends, O_CLOEXEC) != 0) return;
  util::UniqueFd ready_read(ready_ends[0]);
  util::UniqueFd ready_write(ready_ends[1]);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Made before the fork: the child only makes system calls.
  std::vector<pollfd> watched(static_cast<std::size_t>(count) + 1);
  pid_ = ::fork();
  if (pid_ != 0) {
    // Once every connection is made: a client that connects after this comes after them all.
    ready_write.reset();
    char byte;
    while (::read(ready_read.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    return;
  }
  release_.reset();
  // As many descriptors as the system lets it have, whatever the caller's limit.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  watched[0] = {read_end.get(), POLLIN, 0};
  // Not blocking: the handshakes complete as the server's queue makes room.
  const auto open_one = [&address] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
  };
  for (std::size_t i = 1; i < watched.size(); ++i) watched[i] = {open_one(), POLLIN, 0};
  const char ready = 1;
  [[maybe_unused]] const auto told = ::write(ready_write.get(), &ready, 1);
  for (;;) {
    ::poll(watched.data(), reopen ? watched.size() : 1, -1);
    if (watched[0].revents != 0) ::_exit(0);
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      char byte;
      const ssize_t n = ::recv(watched[i].fd, &byte, 1, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
      ::close(watched[i].fd);
      watched[i].fd = open_one();
    }
  }
}

void IdleConnections::close_all() {
  release_.reset();
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace murlowen::testing
