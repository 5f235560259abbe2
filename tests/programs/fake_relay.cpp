// The maker's relay and site as one loopback program for the end-to-end suite. The relay's
// speech WebSocket and its note endpoint share one address, as the real relay's do: a small front
// checks the bearer token and hands each connection to the speech fake or the note fake by path.
// The site hands out a fresh relay token per run. Prints one JSON line with the addresses, then
// answers "report" lines on stdin with what the services saw; ends when stdin closes or on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_relay_finalize.hpp"
#include "fakes/fake_site_server.hpp"
#include "fakes/fake_stt_server.hpp"
#include "util/json.hpp"

namespace {

using murlowen::util::Json;
namespace t = murlowen::testing;

// The handler does nothing but set this flag; the main loop looks at it at least every 200 ms
// while it waits for input.
volatile std::sig_atomic_t g_terminate = 0;

std::string random_token() {
  std::random_device rd;
  std::string out = "e2e-relay-";
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 24; ++i) out += hex[rd() % 16];
  return out;
}

// What the speech service "hears": one sentence per stretch of loud audio, in both languages,
// so the live transcript shows Korean and English. Silence produces nothing.
struct Sentence {
  const char* text;
  const char* language;
};
constexpr std::array<Sentence, 4> kSentences = {{
    {"안녕하세요, 오늘 회의를 시작하겠습니다.", "ko"},
    {"Let's review the launch plan for next week.", "en"},
    {"출시 일정은 2주 앞당기는 것으로 정리하죠.", "ko"},
    {"The beta feedback was mostly positive.", "en"},
}};
constexpr std::size_t kFramesPerSentence = 10;  // 1.2 s of loud audio
constexpr int kLoudPeak = 1000;                 // of 32767: well above a silent monitor

// The note the relay answers with.
constexpr const char* kNote =
    R"({"tldr":"출시 일정을 2주 앞당기고 베타 피드백을 반영하기로 했다.",)"
    R"("outline":[{"topic_title":"출시 일정","bullets":["2주 앞당겨 다음 주에 출시",)"
    R"("QA 범위는 줄이지 않음"],"ref_utterance_ids":[1,2]},)"
    R"({"topic_title":"Beta feedback","bullets":["Mostly positive",)"
    R"("Onboarding copy needs work"],"ref_utterance_ids":[2,3]}],)"
    R"("onepager":"## 요약\n\n출시 일정을 **2주** 앞당긴다.\n\n- 베타 피드백은 대체로 긍정적\n",)"
    R"("quote":"출시 일정은 2주 앞당기는 것으로 정리하죠."})";

// Largest absolute sample in a frame of little-endian signed 16-bit audio; an odd last byte is
// ignored and an empty frame gives 0. Bytes 18 FC join to 0xFC18, which is -1000 as a signed
// value, so the peak is 1000 and just counts as loud. Widening to int before abs lets -32768 give
// 32768.
int peak_of(const std::string& frame) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<unsigned char>(frame[i]) | (static_cast<unsigned char>(frame[i + 1]) << 8)));
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

// Connection handlers write here while the main thread reads for a report, so every access to the
// map holds the mutex. Keys are connection indexes, which also fixes the order of the report.
struct SpeechLog {
  std::mutex mutex;
  struct Entry {
    std::string target;
    bool authorized = false;
    std::size_t frames = 0;
    std::size_t loud_frames = 0;
    std::size_t finals = 0;
    bool end_of_audio = false;
  };
  std::map<std::size_t, Entry> connections;
};

// The returned handler keeps references to the server and the log, so both must outlive its
// connections; the bearer string is copied. Each connection is logged, checked, and then answered
// frame by frame until its audio ends.
t::FakeSttHandler speech_handler(t::FakeSttServer& server, SpeechLog& log,
                                 const std::string& bearer) {
  return [&server, &log, bearer](t::FakeSttConnection& conn) {
    std::string target;
    bool authorized = false;
    // Finds this connection's own handshake by index. With no matching record the target stays
    // empty and the connection counts as unauthorized.
    for (const auto& record : server.records()) {
      if (record.index != conn.index()) continue;
      target = record.target;
      const auto auth = record.headers.find("authorization");
      authorized = auth != record.headers.end() && auth->second == bearer;
    }
    {
      // The entry is made before the check below, so refused connections also appear in the
      // report, with their counts at zero.
      std::lock_guard lock(log.mutex);
      log.connections[conn.index()] = {target, authorized};
    }
    if (!authorized) return conn.reject(401);
    conn.accept();
    if (!conn.read_config()) return;
    // Silence does not reset the loud count, so ten loud frames complete a sentence even with gaps
    // between them. Both counters belong to one connection, and each new connection starts again
    // from the first sentence.
    std::size_t loud = 0;
    std::size_t next = 0;
    for (;;) {
      const auto m = conn.read();
      if (m.kind == t::FakeSttConnection::Message::Kind::Binary) {
        const bool is_loud = peak_of(m.data) >= kLoudPeak;
        {
          std::lock_guard lock(log.mutex);
          auto& e = log.connections[conn.index()];
          ++e.frames;
          if (is_loud) ++e.loud_frames;
        }
        if (!is_loud) continue;
        ++loud;
        const Sentence& s = kSentences[next % kSentences.size()];
        // With ten frames to a sentence, loud frame 5 brings the partial and frame 10 the final,
        // then 15 and 20 do the same for the second sentence. The index moves on only after a
        // final, so a partial and its final come from the same sentence. Frame 50 completes the
        // first sentence again.
        if (loud % kFramesPerSentence == kFramesPerSentence / 2) {
          // Halfway through a stretch the service offers the first word as a partial guess; the
          // whole sentence only ever arrives as final.
          const std::string text = s.text;
          // Cutting at an ASCII space cannot split a multi-byte Korean character in UTF-8.
          conn.send_tokens(Json::array({{{"text", text.substr(0, text.find(' '))},
                                         {"is_final", false},
                                         {"language", s.language}}}));
        } else if (loud % kFramesPerSentence == 0) {
          conn.send_tokens(Json::array({{{"text", s.text},
                                         {"is_final", true},
                                         {"language", s.language},
                                         {"confidence", 0.93}},
                                        {{"text", "<end>"}, {"is_final", true}}}));
          ++next;
          // The lock is taken after the send, so a slow client cannot hold up a report.
          std::lock_guard lock(log.mutex);
          ++log.connections[conn.index()].finals;
        }
      } else if (m.kind == t::FakeSttConnection::Message::Kind::Text) {
        // An empty text message marks the end of the audio; other text is ignored. The end is
        // logged before it is answered.
        if (!m.data.empty()) continue;
        {
          std::lock_guard lock(log.mutex);
          log.connections[conn.index()].end_of_audio = true;
        }
        conn.send_tokens(Json::array(), true);
        return conn.read_until_end();
      } else {
        return;
      }
    }
  };
}

// The relay's front door on 127.0.0.1: reads each connection's request head, refuses a wrong
// bearer token with 401, and splices the connection to the fake that serves its path.
class RelayFront {
 public:
  RelayFront(std::string bearer, std::uint16_t speech_port, std::uint16_t http_port)
      : bearer_(std::move(bearer)), speech_port_(speech_port), http_port_(http_port) {
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back for
    // callers.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("relay front could not listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and every member the thread uses has been
    // constructed, including those declared after it.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RelayFront() {
    // The order matters: once the acceptor has been joined, no new connection thread can be added,
    // and the list can be joined to its end. Connection threads never take the mutex, so holding
    // it while joining them cannot deadlock.
    stopping_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::lock_guard lock(mutex_);
    for (auto& th : connections_) th.join();
  }

  std::uint16_t port() const { return port_; }
  std::size_t refused() const { return refused_; }

 private:
  // Waits for `fd` to be readable; false when stopping.
  bool wait_readable(int fd) {
    // The 100 ms timeout is what lets a thread on an idle connection notice the stop flag. A
    // hang-up also counts as readable, and the caller's next recv then sees the end.
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, 100);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listen_fd_)) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // The thread owns the descriptor and closes it however serve returns. Finished threads stay
      // in the list until the destructor joins them.
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      // The limit is tested before each read, so the head can grow to at most 65536 + 16384 bytes.
      if (head.size() > 65536 || !wait_readable(client)) return;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto line_end = head.find("\r\n");
    const auto first = head.substr(0, line_end);
    // For "GET /v1/stt/realtime HTTP/1.1" the spaces are at 3 and 20, so the target is the 16
    // characters from 4.
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    const std::string target = sp1 == std::string::npos ? "" : first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string authorization;
    const auto header_end = head.find("\r\n\r\n");
    // header_end is where the last header line stops, so each search inside the loop finds a line
    // break. Without headers it equals line_end and the loop does not run.
    for (auto pos = line_end + 2; pos < header_end;) {
      const auto next = head.find("\r\n", pos);
      const std::string header = head.substr(pos, next - pos);
      const auto colon = header.find(':');
      std::string name = header.substr(0, colon);
      // Header names are case-insensitive, so they are compared in lower case.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (colon != std::string::npos && name == "authorization") {
        authorization = header.substr(header.find_first_not_of(' ', colon + 1));
      }
      pos = next + 2;
    }
    // The whole value must match, "Bearer " included; a missing header leaves an empty string and
    // is refused.
    if (authorization != bearer_) {
      ++refused_;
      // Content-Length has to stay equal to the size of the JSON body, now 24 bytes.
      const char* answer =
          "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 24\r\n"
          "Connection: close\r\n\r\n{\"error\":\"unauthorized\"}";
      send_all(client, answer, std::strlen(answer));
      return;
    }
    // A prefix match, so a query string after the path still reaches the speech fake; every other
    // path goes to the note fake.
    const bool speech = target.rfind("/v1/stt/realtime", 0) == 0;
    const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(speech ? speech_port_ : http_port_);
    // Everything read so far is replayed unchanged, including any body bytes that arrived with the
    // head, so the backend sees the request as the client sent it.
    if (backend < 0 || ::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !send_all(backend, head.data(), head.size())) {
      if (backend >= 0) ::close(backend);
      return;
    }
    splice(client, backend);
    ::close(backend);
  }

  // Copies both ways until both sides have finished sending; a half-close is passed on.
  void splice(int a, int b) {
    bool a_open = true;
    bool b_open = true;
    char buf[65536];
    while ((a_open || b_open) && !stopping_) {
      pollfd p[2] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0},
                     {b, static_cast<short>(b_open ? POLLIN : 0), 0}};
      const int n = ::poll(p, 2, 100);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < 2; ++i) {
        // After a timeout or an interrupted poll both revents are still 0, so neither side is
        // read.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = i == 0 ? a : b;
        const int to = i == 0 ? b : a;
        const ssize_t got = ::recv(from, buf, sizeof buf, 0);
        // Zero means this side has finished sending. Shutting down only the write half of the
        // other lets its answer still flow back, as when a client ends its request and then waits
        // for the reply.
        if (got <= 0) {
          (i == 0 ? a_open : b_open) = false;
          ::shutdown(to, SHUT_WR);
          if (got < 0) return;
        } else if (!send_all(to, buf, static_cast<std::size_t>(got))) {
          return;
        }
      }
    }
  }

  std::string bearer_;
  std::uint16_t speech_port_;
  std::uint16_t http_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it while the acceptor and connection threads read it.
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> refused_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

Json report(const t::FakeSiteServer& site, SpeechLog& speech, const t::FakeRelayFinalize& notes,
            const RelayFront& front, const std::string& bearer) {
  Json out = {{"registrations", site.early_access_requests().size()},
              {"usage", site.usage_requests().size()},
              {"refused", front.refused()}};
  Json connections = Json::array();
  {
    std::lock_guard lock(speech.mutex);
    for (const auto& [index, e] : speech.connections) {
      connections.push_back({{"target", e.target},
                             {"authorized", e.authorized},
                             {"frames", e.frames},
                             {"loud_frames", e.loud_frames},
                             {"finals", e.finals},
                             {"end_of_audio", e.end_of_audio}});
    }
  }
  out["speech"] = connections;
  Json finalize = Json::array();
  for (const auto& r : notes.requests_to("/v1/summary/finalize")) {
    const auto auth = r.headers.find("authorization");
    finalize.push_back({{"authorized", auth != r.headers.end() && auth->second == bearer},
                        {"body", Json::parse(r.body, nullptr, false)}});
  }
  out["finalize"] = finalize;
  return out;
}

// Standard output to a pipe is fully buffered, so without the flush the reader would wait for a
// line that is still held here.
void print_line(const Json& j) {
  std::fputs((j.dump() + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::signal(SIGTERM, [](int) { g_terminate = 1; });
  // Writing to a peer that has gone then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string token = random_token();
  const std::string bearer = "Bearer " + token;

  t::FakeSiteServer site(token);
  SpeechLog speech_log;
  t::FakeSttServer speech(t::FakeSttServer::Options{.tls = std::nullopt, .keep_frames = false});
  speech.on_connection(speech_handler(speech, speech_log, bearer));
  t::FakeRelayFinalize notes;
  notes.reply_with_note(kNote);
  // Built last because it needs both backend ports, and therefore destroyed first: its connection
  // threads are joined while the fakes they connect to still exist. The speech log is likewise
  // declared before the server whose handler refers to it.
  RelayFront front(bearer, speech.port(), static_cast<std::uint16_t>(notes.port()));

  print_line({{"relay", "http://127.0.0.1:" + std::to_string(front.port())},
              {"site", site.base_url()},
              {"token", token},
              {"note", Json::parse(kNote)},
              {"sentences", [] {
                 Json s = Json::array();
                 for (const auto& x : kSentences) s.push_back(x.text);
                 return s;
               }()}});

  std::string pending;
  char buf[4096];
  while (!g_terminate) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int n = ::poll(&p, 1, 200);
    // Covers both a timeout and an interrupted poll; either way the loop condition looks at the
    // flag again.
    if (n <= 0) continue;
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got <= 0) break;
    pending.append(buf, static_cast<std::size_t>(got));
    // Input may arrive in pieces or several lines at once. "rep" waits in pending until "ort" and
    // a newline follow, and two whole lines in one read are both handled. Lines other than
    // "report" are dropped.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "report") print_line(report(site, speech_log, notes, front, bearer));
    }
  }
  return 0;
}
