#include "stt/session.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "stt/frame_channel.hpp"
#include "stt/reconnect.hpp"
#include "stt/resample.hpp"
#include "stt/session_params.hpp"
#include "util/log.hpp"

namespace murlowen::stt {

namespace asio = boost::asio;

namespace {

// How often a pump waiting for audio looks at the stop flag and at the session loop.
constexpr std::chrono::milliseconds kPumpPoll{50};
// At most this many blocks gather (audio fed faster than it plays gathers no more).
constexpr std::size_t kGatherMost = 3;

// Resamples capture audio into frames; every frame enters the ring before it is offered to the
// session, whatever state the connection is in. Once the session is stopped, the audio already
// queued is still converted (so releasing the senders and then stopping loses nothing), and
// nothing that arrives later is.
void run_pump(util::Receiver<std::vector<float>> audio, std::shared_ptr<std::atomic<bool>> stop,
              std::shared_ptr<ring::SharedRing> ring, FrameSender frames,
              std::chrono::milliseconds gather) {
  try {
    resample::Resampler resampler;
    auto deliver = [&](const std::vector<float>& block) {
      for (auto& frame : resampler.push(block)) {
        {
          std::lock_guard lock(ring->mutex);
          ring->ring.push(frame);
        }
        if (!frames.send(std::move(frame))) return false;
      }
      return true;
    };
    while (!stop->load()) {
      bool timed_out = false;
      auto block = audio.recv_for(kPumpPoll, &timed_out);
      if (!block) {
        if (timed_out && !frames.is_closed()) continue;
        return;  // audio ended, or the session loop is over
      }
      if (!deliver(*block)) return;
      // Keeping up, the next blocks may gather before they are resampled together; behind, they
      // are taken one at a time.
      for (const auto& more : audio.gathered(gather, kGatherMost)) {
        if (!deliver(more)) return;
      }
    }
    while (auto block = audio.try_recv()) {
      if (!deliver(*block)) return;
    }
  } catch (...) {
    // A failing pump only ends the audio; the session ends the connection as usual.
  }
}

void run_session_thread(SessionParams params, util::Receiver<std::vector<float>> audio) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("session run time could not be built: {}", e.what()));
  }
  auto [frame_sender, frame_receiver] = frame_channel(io->get_executor());
  params.ring = std::make_shared<ring::SharedRing>();

  std::exception_ptr loop_failure;
  {
    std::jthread pump(run_pump, std::move(audio), params.stop, params.ring, std::move(frame_sender),
                      params.options.audio_gather);
    bool done = false;
    asio::co_spawn(*io, run_with_reconnect(params, frame_receiver),
                   [&](std::exception_ptr failure) {
                     loop_failure = failure;
                     done = true;
                   });
    while (!done && io->run_one() > 0) {
    }
    // The loop is over: the pump's next frame has nowhere to go, so it ends.
    frame_receiver.close();
  }            // joins the pump
  io.reset();  // cancels a receive task still reading an abandoned connection
  if (loop_failure) std::rethrow_exception(loop_failure);
}

}  // namespace

SttSession& SttSession::operator=(SttSession&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    stop_ = std::move(other.stop_);
    failure_ = std::move(other.failure_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

SttSession::~SttSession() {
  stop_and_join();
}

void SttSession::stop_and_join() {
  if (stop_) stop_->exchange(true);
  if (thread_.joinable()) thread_.join();
  if (failure_ && *failure_) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(*failure_);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    util::log_err(fmt::format("[stt] thread panicked: {}", what));
    *failure_ = nullptr;
  }
}

std::pair<util::Sender<std::vector<float>>, SttSession> start(
    std::string key, SttRoute route, AppHandle& app, soniox::SttSource source,
    std::optional<util::Sender<std::string>> finals, SttOptions options) {
  auto [audio_sender, audio_receiver] = util::channel<std::vector<float>>();
  SttSession session;
  session.stop_ = std::make_shared<std::atomic<bool>>(false);
  session.failure_ = std::make_shared<std::exception_ptr>();

  SessionParams params;
  params.key = std::move(key);
  params.route = std::move(route);
  params.app = &app;
  params.source = source;
  params.finals = std::move(finals);
  params.stop = session.stop_;
  params.options = std::move(options);

  try {
    session.thread_ = std::thread([params = std::move(params), audio = std::move(audio_receiver),
                                   failure = session.failure_]() mutable {
      try {
        run_session_thread(std::move(params), std::move(audio));
      } catch (...) {
        *failure = std::current_exception();
      }
    });
  } catch (const std::exception& e) {
    // Without a thread the audio has no reader: the caller's sends are dropped.
    util::log_err(fmt::format("[stt] session thread could not be started: {}", e.what()));
  }
  return {std::move(audio_sender), std::move(session)};
}

void join_stt(SttSession session) {
  session.stop_and_join();
}

}  // namespace murlowen::stt
