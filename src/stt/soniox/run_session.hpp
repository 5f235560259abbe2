#pragma once
// One connection of a transcription session: open, configure, replay, stream, end.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "stt/frame_channel.hpp"
#include "stt/session_params.hpp"

namespace murlowen::stt::soniox {

struct Outcome {
  enum class Kind { Stop, Finished, AudioEnded, Dropped, Failed };
  Kind kind = Kind::AudioEnded;
  // Dropped: why the connection was lost. Failed: the opening or configuring error's text.
  std::string reason;
};

boost::asio::awaitable<Outcome> run_session(const SessionParams& params,
                                            std::optional<util::Sender<std::string>> finals,
                                            FrameReceiver& frames, bool replay);

}  // namespace murlowen::stt::soniox
