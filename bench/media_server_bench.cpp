// The players' media server: small range reads on one kept-alive connection, beside the same
// reads each on a fresh connection (which a delayed acknowledgement never holds up), and a
// request from the page while other processes hold idle connections, beside the same request
// with none held. The server answers on a thread of its own, as the shell's main loop does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reference.hpp"
#include "shell/media_server.hpp"
#include "support/descriptor_limit.hpp"
#include "support/idle_connections.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murlowen;
using Clock = std::chrono::steady_clock;

// A media server over a recordings folder, answering on its own thread's main loop.
class ServingThread {
 public:
  explicit ServingThread(fs::path data_dir) {
    std::promise<std::string> started;
    auto base = started.get_future();
    thread_ = std::jthread([this, data_dir, &started] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      {
        auto server = shell::MediaServer::start([data_dir] { return data_dir; });
        loop_ = g_main_loop_new(context, FALSE);
        started.set_value(server ? (*server)->base() : std::string());
        if (server) g_main_loop_run(loop_);
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    base_ = base.get();
  }
  ~ServingThread() {
    if (loop_ != nullptr) {
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  const std::string& base() const { return base_; }
  std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(base_.substr(base_.find(':', 7) + 1)));
  }

 private:
  GMainLoop* loop_ = nullptr;
  std::string base_;
  std::jthread thread_;
};

util::UniqueFd connect_to(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  return fd;
}

// Sends one request and reads its whole answer; false when none came within a minute.
bool exchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  std::string answer;
  std::size_t wanted = std::string::npos;
  while (answer.size() < wanted) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    answer.append(chunk, static_cast<std::size_t>(n));
    const auto head_end = answer.find("\r\n\r\n");
    if (wanted == std::string::npos && head_end != std::string::npos) {
      const auto at = answer.find("Content-Length: ");
      wanted = head_end + 4 + (at < head_end ? std::stoul(answer.substr(at + 16)) : 0);
    }
  }
  return answer.rfind("HTTP/1.1 20", 0) == 0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A recordings folder with one file of an hour's size, and the target that names it.
struct Recording {
  testing::TempDir dir;
  fs::path file = dir.path() / "audio" / "1700000000000" / "sys.opus";
  Recording() {
    fs::create_directories(file.parent_path());
    testing::write_file(file, std::string(14u << 20, 'o'));
  }
  std::string target(const std::string& base) const {
    char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    std::string address = base + escaped;
    g_free(escaped);
    return address.substr(address.find('/', 7));
  }
};

constexpr int kReads = 20;

void BM_RangeReadsKeptAlive(benchmark::State& st) {
  Recording recording;
  const ServingThread server(recording.dir.path());
  const std::string target = recording.target(server.base());
  const std::string kept =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\n\r\n";
  const std::string fresh = "GET " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\n"
                            "Connection: close\r\n\r\n";
  std::vector<double> kept_ms, fresh_ms, ratio;
  for (auto _ : st) {
    std::vector<double> ours, reference;
    const util::UniqueFd connection = connect_to(server.port());
    for (int i = 0; i < kReads; ++i) {
      const auto start = Clock::now();
      if (!exchange(connection.get(), kept)) st.SkipWithError("no answer on the kept connection");
      ours.push_back(ms_since(start));
    }
    for (int i = 0; i < kReads; ++i) {
      const auto start = Clock::now();
      const util::UniqueFd own = connect_to(server.port());
      if (!exchange(own.get(), fresh)) st.SkipWithError("no answer on a fresh connection");
      reference.push_back(ms_since(start));
    }
    kept_ms.push_back(bench::median(ours));
    fresh_ms.push_back(bench::median(reference));
    ratio.push_back(kept_ms.back() / fresh_ms.back());
    st.SetIterationTime(kept_ms.back() / 1000);
  }
  st.counters["kept_alive_ms"] = bench::median(kept_ms);
  st.counters["fresh_connection_ms"] = bench::median(fresh_ms);
  st.counters["ratio"] = bench::median(ratio);
  st.counters["load"] = bench::load_average();
}
BENCHMARK(BM_RangeReadsKeptAlive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The page's request, a range of its recording on a fresh connection, to its whole answer while
// another process holds `range(0)` idle connections and opens again each one that is closed,
// with this process's descriptors limited to `range(1)` (0: as they are).
void BM_PageRequestBesideIdleConnections(benchmark::State& st) {
  Recording recording;
  const testing::DescriptorLimit limit(static_cast<rlim_t>(st.range(1)));
  const ServingThread server(recording.dir.path());
  const std::string request = "GET " + recording.target(server.base()) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\n"
                              "Connection: close\r\n\r\n";
  const auto answer_ms = [&] {
    const auto start = Clock::now();
    const util::UniqueFd page = connect_to(server.port());
    return exchange(page.get(), request) ? ms_since(start) : -1.0;
  };
  std::vector<double> held_ms, none_ms;
  for (auto _ : st) {
    none_ms.push_back(answer_ms());
    {
      // The page connects after them all.
      const testing::IdleConnections idle(server.port(), static_cast<int>(st.range(0)), true);
      held_ms.push_back(answer_ms());
    }
    if (held_ms.back() < 0 || none_ms.back() < 0) st.SkipWithError("the page got no answer");
    st.SetIterationTime(held_ms.back() / 1000);
  }
  st.counters["held_ms"] = bench::median(held_ms);
  st.counters["worst_held_ms"] = *std::max_element(held_ms.begin(), held_ms.end());
  st.counters["none_held_ms"] = bench::median(none_ms);
  st.counters["load"] = bench::load_average();
}
BENCHMARK(BM_PageRequestBesideIdleConnections)
    ->Args({200, 0})
    ->Args({1100, 1024})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
