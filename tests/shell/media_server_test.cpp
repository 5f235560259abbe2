// The loopback server the players' media engine reads recordings from: only with this run's
// secret, only files inside the audio tree, byte ranges as the engine asks for them. A real
// HTTP client talks to it while the test's main context answers, as the shell's loop does.
#include "shell/media_server.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "capture_meeting/tone_segments.hpp"
#include "support/temp_dir.hpp"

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

// Sends one request from another thread and answers it on this thread's main context.
Answer request(const std::string& url, const char* range = nullptr, const char* method = "GET") {
  Answer answer;
  std::atomic<bool> done = false;
  std::thread client([&] {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (range != nullptr) curl_easy_setopt(curl, CURLOPT_RANGE, range);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.content_range);
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_easy_cleanup(curl);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  client.join();
  return answer;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(audio() / "1700000000000");
    write_file(audio() / "1700000000000" / "sys.opus", "0123456789abcdefghij");
    write_file(dir_.path() / "secret.txt", "not a recording");
    fs::create_symlink(dir_.path() / "secret.txt", audio() / "1700000000000" / "link.opus");
    auto started = MediaServer::start([this] { return dir_.path(); });
    ASSERT_TRUE(started) << started.error().chain();
    server_ = std::move(*started);
  }

  fs::path audio() const { return dir_.path() / "audio"; }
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
  EXPECT_EQ(played.pages.back().granule, 300 * 960);  // all of it, not the first 5 s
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
}

TEST_F(MediaServerTest, EachRunDrawsItsOwnSecret) {
  auto other = MediaServer::start([this] { return dir_.path(); });
  ASSERT_TRUE(other) << other.error().chain();
  EXPECT_NE((*other)->base(), server_->base());
  const std::string secret =
      server_->base().substr(server_->base().rfind('/', server_->base().size() - 2) + 1);
  EXPECT_EQ(secret.size(), 65u) << "64 hexadecimal digits and the slash";
}

}  // namespace
}  // namespace murlowen::shell
