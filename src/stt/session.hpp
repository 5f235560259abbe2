#pragma once
// A live transcription session: capture audio in, transcript events out. `start` returns at
// once; the session runs on its own thread with a private single-threaded run time, and its
// audio pump (resampler and replay ring) on a thread of its own.
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_handle.hpp"
#include "stt/route.hpp"
#include "stt/soniox/source.hpp"
#include "util/channel.hpp"

namespace murlowen::stt {

class SttSession;
void join_stt(SttSession session);

// The caller's handle of a running session. Destroying it without join_stt stops and joins the
// session all the same, so no session thread outlives its owner.
class SttSession {
 public:
  SttSession() = default;
  SttSession(SttSession&&) noexcept = default;
  SttSession& operator=(SttSession&& other) noexcept;
  SttSession(const SttSession&) = delete;
  SttSession& operator=(const SttSession&) = delete;
  ~SttSession();

  bool running() const { return thread_.joinable(); }

 private:
  friend void join_stt(SttSession session);
  friend std::pair<util::Sender<std::vector<float>>, SttSession> start(
      std::string key, SttRoute route, AppHandle& app, soniox::SttSource source,
      std::optional<util::Sender<std::string>> finals, SttOptions options);
  void stop_and_join();

  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::exception_ptr> failure_;  // written by the thread before it ends
  std::thread thread_;
};

// Starts a session. Audio: interleaved stereo 48 kHz float blocks; the session's audio ends when
// every clone of the returned sender is gone. `app` must outlive the session.
std::pair<util::Sender<std::vector<float>>, SttSession> start(
    std::string key, SttRoute route, AppHandle& app, soniox::SttSource source,
    std::optional<util::Sender<std::string>> finals, SttOptions options = {});

// Sets the session's stop flag and waits until its thread has ended.
void join_stt(SttSession session);

}  // namespace murlowen::stt
