#pragma once
// A loopback service that takes every connection and never answers: it reads nothing and sends
// nothing, as a stalled service does. Destruction ends every connection and the listener.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murlowen::testing {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "<scheme>://127.0.0.1:<port><path>".
  std::string url(const std::string& scheme, const std::string& path) const;
  std::size_t connection_count() const;

 private:
  void accept_loop();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<int> connections_;
  std::thread acceptor_;  // last: starts after the fields it uses exist
};

}  // namespace murlowen::testing
