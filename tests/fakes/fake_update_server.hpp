#pragma once
// A loopback HTTP server for the updater: fixed answers per path (the manifest, the package),
// with or without a Content-Length, or cut short in the middle of the body.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murlowen::testing {

class FakeUpdateServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool send_length = true;  // false: the body ends when the connection closes
    bool cut_short = false;   // announces the whole length, sends half, then closes
    bool stall = false;       // reads the request and never answers
  };

  FakeUpdateServer();  // listens on 127.0.0.1 at a port chosen by the system
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  void set(const std::string& path, Answer answer);
  std::string url(const std::string& path) const;
  int requests(const std::string& path) const;

 private:
  void accept_next();
  void serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  std::vector<boost::asio::ip::tcp::socket> stalled_;  // kept open until the server goes
  std::thread thread_;
};

}  // namespace murlowen::testing
