#include "shell/plugins/updater/http_fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace murlowen::shell::plugins::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  const FetchLimits* limits = nullptr;
  CURL* curl = nullptr;
  std::string* text = nullptr;  // manifest: into memory
  int fd = -1;                  // package: into a file
  const DownloadEvents* events = nullptr;
  bool started = false;
  std::uint64_t received = 0;
  std::string failure;  // set when the write side gave up
};

void announce_start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (t.events == nullptr || !t.events->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                : std::nullopt);
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.limits->max_bytes != 0 && t.received + n > t.limits->max_bytes) {
    t.failure = fmt::format("the response is larger than {} bytes", t.limits->max_bytes);
    return 0;
  }
  if (t.text != nullptr) {
    t.text->append(data, n);
  } else {
    announce_start(t);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t wrote = ::write(t.fd, data + done, n - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        t.failure = fmt::format("cannot write the download: {}", std::strerror(errno));
        return 0;
      }
      done += static_cast<std::size_t>(wrote);
    }
    if (t.events != nullptr && t.events->chunk) t.events->chunk(n);
  }
  t.received += n;
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.limits->cancel != nullptr && t.limits->cancel->load() ? 1 : 0;
}

util::Result<void> perform(const std::string& url, Transfer& t) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return util::Error("cannot start an HTTP transfer");
  t.curl = curl.get();
  const FetchLimits& l = *t.limits;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(l.connect_timeout.count()));
  if (l.total_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(l.total_timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(l.stall_timeout.count()));
  if (!l.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, l.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    announce_start(t);  // an empty body still starts (and ends) the download
    return {};
  }
  if (!t.failure.empty()) return util::Error(t.failure);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return util::Error("cancelled");
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return util::Error(fmt::format("the server answered with HTTP status {}", status));
  }
  return util::Error(error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc));
}

}  // namespace

util::Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
  std::string text;
  Transfer t;
  t.limits = &limits;
  t.text = &text;
  if (auto r = perform(url, t); !r) return std::move(r).error();
  return text;
}

util::Result<std::uint64_t> download_to_fd(const std::string& url, int fd,
                                           const FetchLimits& limits,
                                           const DownloadEvents& events) {
  Transfer t;
  t.limits = &limits;
  t.fd = fd;
  t.events = &events;
  if (auto r = perform(url, t); !r) return std::move(r).error();
  return t.received;
}

}  // namespace murlowen::shell::plugins::updater
