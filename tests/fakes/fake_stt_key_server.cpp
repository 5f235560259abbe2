#include "fakes/fake_stt_key_server.hpp"

// GCC 12 reports a false maybe-uninitialized inside Beast's request parser when it is inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <list>

namespace murlowen::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct FakeSttKeyServer::Impl {
  std::vector<SttStep> script;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> configs;
  bool end_of_audio = false;
  bool stopping = false;
  std::list<std::thread> connections;
  std::vector<int> open_fds;

  // Takes the connection's descriptor off the list before the socket closes.
  struct Unlist {
    Impl* impl;
    int fd;
    ~Unlist() {
      std::lock_guard lock(impl->mutex);
      std::erase(impl->open_fds, fd);
    }
  };

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      open_fds.push_back(fd);
    }
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      Unlist unlist{this, fd};
      play(ws);
    } catch (const std::exception&) {
      // The client went away: this connection is over.
    }
  }

  void play(websocket::stream<tcp::socket>& ws) {
    ws.accept();
    beast::flat_buffer buffer;
    ws.read(buffer);
    {
      std::lock_guard lock(mutex);
      configs.push_back(beast::buffers_to_string(buffer.data()));
    }
    buffer.consume(buffer.size());
    for (const auto& step : script) {
      switch (step.kind) {
        case SttStep::Text:
          ws.text(true);
          ws.write(net::buffer(step.payload));
          break;
        case SttStep::Binary:
          ws.binary(true);
          ws.write(net::buffer(step.payload));
          break;
        case SttStep::Close:
          ws.close(websocket::close_reason(websocket::close_code::policy_error, step.payload));
          return;
        case SttStep::CloseNoFrame:
          ws.close(websocket::close_reason());
          return;
        case SttStep::Drop:
          beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both);
          return;
      }
    }
    for (;;) {
      ws.read(buffer);
      const bool empty_text = ws.got_text() && buffer.size() == 0;
      buffer.consume(buffer.size());
      if (empty_text) {
        std::lock_guard lock(mutex);
        end_of_audio = true;
        changed.notify_all();
      }
    }
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (ec || stopping) return;
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

FakeSttKeyServer::FakeSttKeyServer(std::vector<SttStep> script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeSttKeyServer::~FakeSttKeyServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes the blocked accept and every blocked read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (const int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->accept_thread.join();
  for (auto& t : impl_->connections) t.join();
}

std::string FakeSttKeyServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) +
         "/transcribe-websocket";
}

std::vector<std::string> FakeSttKeyServer::configs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->configs;
}

bool FakeSttKeyServer::wait_for_end_of_audio(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [this] { return impl_->end_of_audio; });
}

}  // namespace murlowen::testing
