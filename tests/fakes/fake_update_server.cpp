/*
 * Serves HTTP GETs on a loopback port from a table of answers by path and counts the requests for
 * each path. The constructor binds, queues the first accept and starts a thread that runs the
 * io_context; each accepted connection is served with blocking calls before the next accept is
 * queued. The table and the counts are shared with the test's own threads under the mutex.
 */
#include "fakes/fake_update_server.hpp"

#include <fmt/format.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <istream>

namespace murlowen::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

FakeUpdateServer::FakeUpdateServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts, because io_.run() returns at once when no work is pending.
  accept_next();
  thread_ = std::thread([this] { io_.run(); });
}

FakeUpdateServer::~FakeUpdateServer() {
  io_.stop();
  thread_.join();
}

void FakeUpdateServer::set(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::string FakeUpdateServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

int FakeUpdateServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

void FakeUpdateServer::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    serve(std::move(socket));
    accept_next();
  });
}

// One request per connection, answered on the server's thread; tests send one at a time.
void FakeUpdateServer::serve(tcp::socket socket) {
  boost::system::error_code ec;
  // Only GETs without a body come here: the head is all there is to read.
  asio::streambuf buffer;
  asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return;
  std::istream head_in(&buffer);
  std::string method, path;
  head_in >> method >> path;

  // The answer for a path that was never set. Such requests are counted too.
  Answer answer{404, "not found", true, false, false};
  {
    std::lock_guard lock(mutex_);
    ++requests_[path];
    if (const auto it = answers_.find(path); it != answers_.end()) answer = it->second;
  }
  if (answer.stall) {
    // Letting the socket die here would close the connection, and the client would see an end
    // instead of a stall.
    stalled_.push_back(std::move(socket));  // only the server's thread touches it
    return;
  }
  std::string head = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", answer.status);
  // The length is taken before the cut: a 10-byte body cut short announces 10 bytes and sends 5.
  if (answer.send_length) head += fmt::format("Content-Length: {}\r\n", answer.body.size());
  head += "\r\n";
  std::string body = answer.body;
  if (answer.cut_short) body.resize(body.size() / 2);
  asio::write(socket, asio::buffer(head), ec);
  if (!ec) asio::write(socket, asio::buffer(body), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace murlowen::testing
