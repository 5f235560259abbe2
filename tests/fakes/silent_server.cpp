/*
 * Accepts TCP connections on a loopback port and holds their descriptors open without reading or
 * writing. The constructor finds out its port before it starts the accept thread, which appends to
 * the list that connection_count() reads under the mutex. The destructor has to join that thread
 * before it closes the listener and the connections.
 */
#include "fakes/silent_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace murlowen::testing {

SilentServer::SilentServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("silent server: socket");
  // The zeroed port asks the system to choose one; getsockname then writes the choice back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("silent server: bind");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

SilentServer::~SilentServer() {
  // Wakes the blocked accept; then every connection ends.
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // No lock is needed here: the accept thread, the one writer, has ended.
  for (const int fd : connections_) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

std::string SilentServer::url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t SilentServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void SilentServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The destructor's shutdown makes accept4 fail, which is how the loop ends.
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    connections_.push_back(fd);
  }
}

}  // namespace murlowen::testing
