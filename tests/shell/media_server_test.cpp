// The loopback server the players' media engine reads recordings from: only with this run's
// secret, only files inside the audio tree, byte ranges as the engine asks for them. A real
// HTTP client talks to it while the test's main context answers, as the shell's loop does.
#include "shell/media_server.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/remux.hpp"
#include "capture_meeting/tone_segments.hpp"
#include "support/descriptor_limit.hpp"
#include "support/idle_connections.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct Answer {
  long status = 0;
  std::string body;
  std::string content_range;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

size_t header_line(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  if (line.rfind("Content-Range:", 0) == 0) {
    *static_cast<std::string*>(out) = line.substr(15, line.find_last_not_of("\r\n") - 14);
  }
  return size * count;
}

// One request sent from another thread while this thread's main context answers it.
class Fetch {
 public:
  explicit Fetch(std::string url, const char* range = nullptr, const char* method = "GET")
      : url_(std::move(url)),
        range_(range != nullptr ? range : ""),
        method_(method),
        client_([this] { run(); }) {}
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  bool done() const { return done_; }
  // Once done.
  const Answer& answer() const { return answer_; }

 private:
  void run() {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    if (!range_.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range_.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer_.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer_.content_range);
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer_.status);
    }
    curl_easy_cleanup(curl);
    done_ = true;
    g_main_context_wakeup(nullptr);
  }

  std::string url_;
  std::string range_;
  const char* method_;
  Answer answer_;
  std::atomic<bool> done_ = false;
  std::jthread client_;
};

// Sends one request from another thread and answers it on this thread's main context.
Answer request(const std::string& url, const char* range = nullptr, const char* method = "GET") {
  const Fetch fetch(url, range, method);
  while (!fetch.done()) g_main_context_iteration(nullptr, TRUE);
  return fetch.answer();
}

gboolean keep_ticking(gpointer) {
  return G_SOURCE_CONTINUE;
}

// Runs this thread's main context until `done` holds or a generous deadline passes; a short
// periodic wake-up lets it see states that change on other threads or in the kernel.
bool serve_until(const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const http::AttachedSource tick(g_timeout_source_new(20));
  g_source_set_callback(tick.get(), keep_ticking, nullptr, nullptr);
  g_source_attach(tick.get(), nullptr);
  bool reached = false;
  while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  return reached;
}

// The server's address, from its base "http://127.0.0.1:<port>/<secret>/".
sockaddr_in address_of(const std::string& base) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(base.substr(base.find(':', 7) + 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

util::UniqueFd connect_to(const std::string& base) {
  const sockaddr_in address = address_of(base);
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  return fd;
}

// Whether the peer has closed `fd` (end of stream or reset); discards what it sent before.
bool closed_by_peer(int fd) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || errno != EAGAIN;
  }
}

std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

struct Flood {
  std::uint64_t sent = 0;  // bytes after the head that the server let through
  std::string answer;      // what came back, head first
};

// Sends `head`, then up to `bytes` of filler as fast as the server takes it, and collects the
// answer until the server closes.
Flood flood(const std::string& base, const std::string& head, std::uint64_t bytes) {
  Flood result;
  util::UniqueFd fd = connect_to(base);
  if (!fd.valid()) return result;
  ::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL);
  const std::string filler(64 * 1024, 'a');
  bool sending = true;
  for (;;) {
    pollfd p{fd.get(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 60'000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[4096];
      const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        result.answer.append(chunk, static_cast<std::size_t>(n));
        sending = false;
        continue;
      }
      if (n == 0 || errno != EAGAIN) break;
    }
    if (sending && (p.revents & POLLOUT)) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(filler.size(), bytes - result.sent));
      const ssize_t n = ::send(fd.get(), filler.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) result.sent += static_cast<std::uint64_t>(n);
      if ((n < 0 && errno != EAGAIN) || result.sent == bytes) sending = false;
    }
  }
  return result;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(audio() / "1700000000000");
    write_file(audio() / "1700000000000" / "sys.opus", "0123456789abcdefghij");
    write_file(dir_.path() / "secret.txt", "not a recording");
    fs::create_symlink(dir_.path() / "secret.txt", audio() / "1700000000000" / "link.opus");
    auto started = MediaServer::start([this] { return dir_.path(); }, join(), limits());
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
  }

  virtual http::Limits limits() const { return {}; }
  virtual JoinRecording join() { return &capture::encoding::join_in_memory; }

  fs::path audio() const { return dir_.path() / "audio"; }
  // A file's request target: its address without scheme and authority.
  std::string target_of(const fs::path& file) const {
    const std::string address = url(file);
    return address.substr(address.find('/', 7));
  }
  std::string url(const fs::path& file) const {
    char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    std::string address = server_->base() + escaped;
    g_free(escaped);
    return address;
  }

  TempDir dir_;
  std::unique_ptr<MediaServer> server_;
};

TEST_F(MediaServerTest, ServesRecordingsWholeAndInRangesOnlyWithTheSecret) {
  const fs::path sys = audio() / "1700000000000" / "sys.opus";
  ASSERT_EQ(server_->base().rfind("http://127.0.0.1:", 0), 0u) << server_->base();

  struct Case {
    const char* what;
    std::string url;
    const char* range;
    const char* method;
    long status;
    std::string body;
    std::string content_range;
  };
  const std::string base = server_->base();
  const std::string secret = base.substr(base.rfind('/', base.size() - 2) + 1);
  const std::string wrong =
      base.substr(0, base.size() - 2) + (base[base.size() - 2] == '0' ? "1/" : "0/");
  const Case cases[] = {
      {"the whole file", url(sys), nullptr, "GET", 200, "0123456789abcdefghij", ""},
      {"a range", url(sys), "5-9", "GET", 206, "56789", "bytes 5-9/20"},
      {"an open range", url(sys), "15-", "GET", 206, "fghij", "bytes 15-19/20"},
      {"the last bytes", url(sys), "-3", "GET", 206, "hij", "bytes 17-19/20"},
      {"a range past the end", url(sys), "40-50", "GET", 416, "range not satisfiable",
       "bytes */20"},
      {"a wrong secret", wrong + url(sys).substr(base.size()), nullptr, "GET", 404, "not found",
       ""},
      {"no secret", base.substr(0, base.size() - secret.size()) + url(sys).substr(base.size()),
       nullptr, "GET", 404, "not found", ""},
      {"a file outside the audio tree", url(dir_.path() / "secret.txt"), nullptr, "GET", 403, "",
       ""},
      // The HTTP server itself turns a path with ".." away before the scope check sees it.
      {"a way out through ..", url(audio() / ".." / "secret.txt"), nullptr, "GET", 400, "", ""},
      {"a link out of the tree", url(audio() / "1700000000000" / "link.opus"), nullptr, "GET", 403,
       "", ""},
      {"a missing recording", url(audio() / "1700000000000" / "mic.opus"), nullptr, "GET", 404, "",
       ""},
      {"a write", url(sys), nullptr, "POST", 405, "only GET and HEAD", ""},
  };
  for (const Case& c : cases) {
    const Answer answer = request(c.url, c.range, c.method);
    EXPECT_EQ(answer.status, c.status) << c.what;
    // Refusals from the scope check carry its reason; only their status matters here.
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.what;
    }
    // Nothing of a refused file is ever sent.
    EXPECT_EQ(answer.body.find("not a recording"), std::string::npos) << c.what;
    EXPECT_EQ(answer.content_range, c.content_range) << c.what;
  }
}

TEST_F(MediaServerTest, ServesSegmentsNotYetJoinedAsTheirWholeRecording) {
  // A recording whose join failed: 6 s of system audio in two segments.
  const fs::path folder = audio() / "1700000005000";
  testing::record_tone_segments(folder, "sys", 300);
  const fs::path first = folder / "sys-000000.opus";
  const std::string joined_url = url(first) + "?joined=1";

  const Answer whole = request(joined_url);
  ASSERT_EQ(whole.status, 200);
  write_file(dir_.path() / "played.opus", whole.body);
  const auto played = testing::inspect_ogg(dir_.path() / "played.opus");
  EXPECT_FALSE(played.damaged);
  ASSERT_FALSE(played.pages.empty());
  EXPECT_EQ(testing::decode_opus(dir_.path() / "played.opus").pcm_total, 300 * 960);  // not 5 s
  EXPECT_TRUE(played.pages.back().eos);

  // The engine's seeks read it in ranges, each from the same bytes.
  const Answer tail = request(joined_url, "-100");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.content_range, fmt::format("bytes {}-{}/{}", whole.body.size() - 100,
                                            whole.body.size() - 1, whole.body.size()));
  EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 100));
  // Without the query a segment is served as it is, and the scope's rules still apply.
  EXPECT_LT(request(url(first)).body.size(), whole.body.size());
  EXPECT_EQ(request(url(dir_.path() / "secret.txt") + "?joined=1").status, 403);

  // Segments written again are never answered from the recording joined before.
  testing::record_tone_segments(folder, "sys", 400);
  write_file(dir_.path() / "played.opus", request(joined_url).body);
  const auto longer = testing::inspect_ogg(dir_.path() / "played.opus");
  ASSERT_FALSE(longer.pages.empty());
  EXPECT_EQ(testing::decode_opus(dir_.path() / "played.opus").pcm_total, 400 * 960);
}

TEST_F(MediaServerTest, EachRunDrawsItsOwnSecret) {
  auto other = MediaServer::start([this] { return dir_.path(); });
  ASSERT_TRUE(other) << other.error().chain();
  EXPECT_NE((*other)->base(), server_->base());
  const std::string secret =
      server_->base().substr(server_->base().rfind('/', server_->base().size() - 2) + 1);
  EXPECT_EQ(secret.size(), 65u) << "64 hexadecimal digits and the slash";
}

TEST_F(MediaServerTest, RefusesRequestsThatBringMoreThanAHeadWithoutReadingThem) {
  constexpr std::uint64_t kFlood = 200ull * 1024 * 1024;
  const std::string path = url(audio() / "1700000000000" / "sys.opus").substr(16);
  struct Case {
    const char* what;
    std::string head;
    const char* status_line;
  };
  const std::string length = "Content-Length: " + std::to_string(kFlood) + "\r\n\r\n";
  const Case cases[] = {
      {"a POST without the secret", "POST /anything HTTP/1.1\r\nHost: x\r\n" + length,
       "HTTP/1.1 405"},
      {"a PUT of a recording", "PUT " + path + " HTTP/1.1\r\nHost: x\r\n" + length, "HTTP/1.1 405"},
      {"a GET that announces a body", "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + length,
       "HTTP/1.1 413"},
      {"a GET with a chunked body",
       "GET " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 413"},
      {"a head that never ends",
       "GET " + path + " HTTP/1.1\r\nHost: x\r\nX-Long: ", "HTTP/1.1 431"},
  };
  // One ordinary answer first, so what the server allocates once is in the baseline.
  ASSERT_EQ(request(url(audio() / "1700000000000" / "sys.opus")).status, 200);
  const std::uint64_t before = resident_bytes();
  for (const Case& c : cases) {
    Flood result;
    std::atomic<bool> done = false;
    std::thread client([&] {
      result = flood(server_->base(), c.head, kFlood);
      done = true;
    });
    const bool finished = serve_until([&] { return done.load(); });
    client.join();
    ASSERT_TRUE(finished) << c.what;
    EXPECT_EQ(result.answer.substr(0, 12), c.status_line) << c.what << ": " << result.answer;
    // The socket buffers hold a few MiB at most; anything more was read by the server.
    EXPECT_LT(result.sent, 32ull * 1024 * 1024) << c.what;
    EXPECT_LT(resident_bytes(), before + 8ull * 1024 * 1024) << c.what;
  }
  EXPECT_EQ(request(url(audio() / "1700000000000" / "sys.opus")).status, 200);
}

// The server with another time for a request head.
template <long kRequestMs>
class RequestTimeMediaServerTest : public MediaServerTest {
 protected:
  http::Limits limits() const override {
    http::Limits limits;
    limits.request_time = std::chrono::milliseconds(kRequestMs);
    return limits;
  }
};
using ShortTimeMediaServerTest = RequestTimeMediaServerTest<500>;

TEST_F(ShortTimeMediaServerTest, ClosesIdleAndTricklingConnections) {
  util::UniqueFd idle = connect_to(server_->base());
  util::UniqueFd kept = connect_to(server_->base());
  util::UniqueFd trickling = connect_to(server_->base());
  ASSERT_TRUE(idle.valid() && kept.valid() && trickling.valid());
  // One answered request, then nothing more on a connection kept alive.
  const std::string get = "GET /" + std::string(64, 'x') + "/a HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(kept.get(), get.data(), get.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(get.size()));
  // A head that never completes, a byte at a time, well inside any per-byte time-out.
  const std::string slow = "GET / HTTP/1.1\r\nX-Slow: " + std::string(100'000, 'a');
  std::size_t trickled = 0;
  auto last = std::chrono::steady_clock::now();
  const auto send_byte = [&] {
    if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(50)) return;
    last = std::chrono::steady_clock::now();
    if (::send(trickling.get(), &slow[trickled], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++trickled;
  };
  const bool all_closed = serve_until([&] {
    send_byte();
    return closed_by_peer(idle.get()) && closed_by_peer(trickling.get()) &&
           closed_by_peer(kept.get());
  });
  EXPECT_TRUE(all_closed) << "idle " << closed_by_peer(idle.get()) << ", kept-alive "
                          << closed_by_peer(kept.get()) << ", trickling "
                          << closed_by_peer(trickling.get()) << " after " << trickled << " bytes";
  // Closed by the time, long before the head's size bound.
  EXPECT_LT(trickled, http::kMaxHeadBytes / 2);
  EXPECT_EQ(request(url(audio() / "1700000000000" / "sys.opus")).status, 200);
}

bool out_of_descriptors() {
  const int fd = ::dup(0);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EMFILE;
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the directory's own
}

// The server's port, from its base "http://127.0.0.1:<port>/<secret>/".
std::uint16_t port_of(const std::string& base) {
  return static_cast<std::uint16_t>(ntohs(address_of(base).sin_port));
}

TEST_F(MediaServerTest, AcceptsAgainOnceDescriptorsAreFree) {
  testing::IdleConnections idle(port_of(server_->base()), 80);
  {
    // Room for a dozen accepted connections: the rest wait in the listening queue.
    const testing::DescriptorLimit limit(static_cast<rlim_t>(open_descriptors() + 12));
    ASSERT_TRUE(serve_until(out_of_descriptors)) << "the server never filled the table";
    // Whatever is ready now runs: the server meets the full table on its next accept.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    idle.close_all();
  }
  // The limit is back too, so the client's own socket never competes with the dead connections
  // still queued for the server.
  const Answer answer = request(url(audio() / "1700000000000" / "sys.opus"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "0123456789abcdefghij");
}

// Sends `text` on `fd` and reads one whole answer (its head, and the body its Content-Length
// announces unless `head_only`); empty when the server closes first or says nothing for a minute.
std::string exchange(int fd, const std::string& text, bool head_only = false) {
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    return {};
  }
  std::string answer;
  std::size_t wanted = std::string::npos;
  while (answer.size() < wanted) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return {};
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    answer.append(chunk, static_cast<std::size_t>(n));
    const auto head_end = answer.find("\r\n\r\n");
    if (wanted == std::string::npos && head_end != std::string::npos) {
      const auto at = answer.find("Content-Length: ");
      const std::size_t length = at < head_end ? std::stoul(answer.substr(at + 16)) : 0;
      wanted = head_end + 4 + (head_only ? 0 : length);
    }
  }
  return answer;
}

// What follows the head of `answer` (nothing when it has no head).
std::string body_of(const std::string& answer) {
  const auto head_end = answer.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

// Runs `work` on another thread while this thread's main context serves, until it returns.
template <typename Work>
bool while_serving(Work&& work) {
  std::atomic<bool> done = false;
  std::jthread client([&] {
    work();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  return serve_until([&] { return done.load(); });
}

// Data segments received on `fd` so far.
std::uint32_t segments_received(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size);
  return info.tcpi_data_segs_in;
}

// The server's end of the loopback connection `client`: a descriptor of this process whose local
// address is the client's peer and whose peer is the client.
int server_end_of(int client) {
  sockaddr_in mine{}, theirs{};
  socklen_t size = sizeof mine;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &size);
  size = sizeof theirs;
  ::getpeername(client, reinterpret_cast<sockaddr*>(&theirs), &size);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
        local.sin_family == AF_INET && local.sin_port == theirs.sin_port &&
        peer.sin_port == mine.sin_port) {
      return fd;
    }
  }
  return -1;
}

TEST_F(MediaServerTest, SmallAnswersOnAKeptAliveConnectionLeaveWhole) {
  std::string recording;
  for (int i = 0; i < 4096; ++i) recording.push_back(static_cast<char>('a' + i % 26));
  const fs::path file = audio() / "1700000000000" / "long.opus";
  write_file(file, recording);
  const std::string path = target_of(file);
  const std::string other = "/" + std::string(64, '0') + "/x";
  struct Case {
    const char* what;
    std::string request;
    bool head_only;
    const char* status_line;
    std::string body;
  };
  const std::string host = "Host: 127.0.0.1\r\n";
  const Case cases[] = {
      {"the first bytes", "GET " + path + " HTTP/1.1\r\n" + host + "Range: bytes=0-99\r\n\r\n",
       false, "HTTP/1.1 206", recording.substr(0, 100)},
      {"the same again", "GET " + path + " HTTP/1.1\r\n" + host + "Range: bytes=0-99\r\n\r\n",
       false, "HTTP/1.1 206", recording.substr(0, 100)},
      {"bytes further on",
       "GET " + path + " HTTP/1.1\r\n" + host + "Range: bytes=1000-1499\r\n\r\n", false,
       "HTTP/1.1 206", recording.substr(1000, 500)},
      {"a refusal", "GET " + other + " HTTP/1.1\r\n" + host + "\r\n", false, "HTTP/1.1 404",
       "not found"},
      {"a range past the end",
       "GET " + path + " HTTP/1.1\r\n" + host + "Range: bytes=9000-\r\n\r\n", false, "HTTP/1.1 416",
       "range not satisfiable"},
      {"the head alone", "HEAD " + path + " HTTP/1.1\r\n" + host + "\r\n", true, "HTTP/1.1 200",
       ""},
  };
  const util::UniqueFd client = connect_to(server_->base());
  ASSERT_TRUE(client.valid());
  for (const Case& c : cases) {
    const std::uint32_t before = segments_received(client.get());
    std::string answer;
    ASSERT_TRUE(while_serving([&] { answer = exchange(client.get(), c.request, c.head_only); }))
        << c.what;
    ASSERT_FALSE(answer.empty()) << c.what << ": the connection was not kept";
    EXPECT_EQ(answer.substr(0, 12), c.status_line) << c.what;
    EXPECT_EQ(body_of(answer), c.body) << c.what;
    // Head and body in one segment: a body sent on its own waits for the acknowledgement of the
    // head, which a client that keeps its connection delays by tens of milliseconds.
    EXPECT_EQ(segments_received(client.get()) - before, 1u) << c.what;
  }
  // And whatever is written later on a connection goes out at once.
  const int server_end = server_end_of(client.get());
  ASSERT_GE(server_end, 0);
  int no_delay = 0;
  socklen_t size = sizeof no_delay;
  ASSERT_EQ(::getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
  EXPECT_NE(no_delay, 0);
}

// Idle connections are never closed for their time here: only making room can let others in.
using NoTimeOutMediaServerTest = RequestTimeMediaServerTest<3'600'000>;

TEST_F(NoTimeOutMediaServerTest, AnswersThePageWhileOthersHoldIdleConnections) {
  struct Case {
    const char* what;
    int held;
    int descriptors;  // room this process leaves the server's connections; 0: no limit
  };
  const Case cases[] = {
      {"more than the table holds, each reopened as it closes", 400, 0},
      {"more than the server has descriptors, each reopened", 400, 40},
  };
  const std::string get = "GET " + target_of(audio() / "1700000000000" / "sys.opus") +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (const Case& c : cases) {
    testing::IdleConnections idle(port_of(server_->base()), c.held, true);
    // Connected before the limit, as the page's own process would be.
    const util::UniqueFd page = connect_to(server_->base());
    ASSERT_TRUE(page.valid()) << c.what;
    std::optional<testing::DescriptorLimit> limit;
    if (c.descriptors > 0) limit.emplace(static_cast<rlim_t>(open_descriptors() + c.descriptors));
    std::string answer;
    EXPECT_TRUE(while_serving([&] { answer = exchange(page.get(), get); })) << c.what;
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << c.what << ": " << answer;
    EXPECT_EQ(body_of(answer), "0123456789abcdefghij") << c.what;
    limit.reset();
    idle.close_all();
  }
}

// Exchanges two names again and again until it goes, as a process racing the server would; each
// name is where it was when it is gone.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) {
          exchanges_ ^= 1;
        }
      }
    });
  }
  ~Swapper() {
    thread_.request_stop();
    thread_.join();
    if (exchanges_ != 0) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  fs::path a_, b_;
  int exchanges_ = 0;  // odd or even
  std::jthread thread_;
};

TEST_F(MediaServerTest, ServesOnlyWhatItOpenedWhateverIsSwappedIn) {
  const fs::path folder = audio() / "1700000000009";
  fs::create_directories(folder);
  write_file(folder / "sys.opus", "the recording");
  fs::create_directories(dir_.path() / "elsewhere");
  write_file(dir_.path() / "elsewhere" / "sys.opus", "SQLite format 3: the database");
  fs::create_symlink(dir_.path() / "elsewhere", audio() / "link-out");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    fs::path a, b;
  };
  const Case cases[] = {
      {"the recording's folder and a link out of the tree", folder, audio() / "link-out"},
      {"the recording and a FIFO", folder / "sys.opus", folder / "fifo"},
  };
  const std::string get =
      "GET " + target_of(folder / "sys.opus") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const Case& c : cases) {
    int served = 0, refused = 0, other = 0;
    bool stalled = false;
    {
      const Swapper swapper(c.a, c.b);
      ASSERT_TRUE(while_serving([&] {
        util::UniqueFd client = connect_to(server_->base());
        for (int i = 0; i < 1500 && !stalled; ++i) {
          const std::string answer = exchange(client.get(), get);
          if (answer.empty()) {
            stalled = true;
            break;
          }
          const std::string body = body_of(answer);
          if (body == "the recording") {
            ++served;
          } else if (answer.rfind("HTTP/1.1 403", 0) == 0 || answer.rfind("HTTP/1.1 404", 0) == 0) {
            ++refused;
          } else {
            ++other;
            ADD_FAILURE() << c.what << " served: " << answer;
          }
        }
        if (stalled) {
          // A server blocked in opening the FIFO waits for a writer: give it one, so it ends.
          for (const fs::path& name : {c.a, c.b}) {
            const util::UniqueFd writer(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
          }
        }
      })) << c.what;
    }
    EXPECT_FALSE(stalled) << c.what << ": the server stopped answering";
    EXPECT_EQ(other, 0) << c.what;
    EXPECT_GT(served, 0) << c.what << " (" << refused << " refused)";
  }
}

class SlowJoinMediaServerTest : public MediaServerTest {
 protected:
  ~SlowJoinMediaServerTest() override { open_gate(); }
  // The real join, once the test lets it go on.
  JoinRecording join() override {
    return [this](const fs::path& segment) {
      joining_ = true;
      g_main_context_wakeup(nullptr);
      gate_.wait();
      return capture::encoding::join_in_memory(segment);
    };
  }
  void open_gate() {
    if (!opened_.exchange(true)) release_.set_value();
  }

  std::atomic<bool> joining_ = false;
  std::atomic<bool> opened_ = false;
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
};

TEST_F(SlowJoinMediaServerTest, AnswersOtherRequestsWhileARecordingIsJoined) {
  const fs::path folder = audio() / "1700000005000";
  testing::record_tone_segments(folder, "sys", 300);
  const Fetch joined(url(folder / "sys-000000.opus") + "?joined=1");
  ASSERT_TRUE(serve_until([&] { return joining_.load(); }));
  // While the join goes on, other requests are answered, a cached list of files or not.
  const Fetch plain(url(audio() / "1700000000000" / "sys.opus"), "5-9");
  ASSERT_TRUE(serve_until([&] { return plain.done(); }));
  EXPECT_EQ(plain.answer().status, 206);
  EXPECT_EQ(plain.answer().body, "56789");
  EXPECT_FALSE(joined.done());

  open_gate();
  ASSERT_TRUE(serve_until([&] { return joined.done(); }));
  ASSERT_EQ(joined.answer().status, 200);
  write_file(dir_.path() / "played.opus", joined.answer().body);
  const auto played = testing::inspect_ogg(dir_.path() / "played.opus");
  ASSERT_FALSE(played.pages.empty());
  EXPECT_EQ(testing::decode_opus(dir_.path() / "played.opus").pcm_total, 300 * 960);
}

}  // namespace
}  // namespace murlowen::shell
