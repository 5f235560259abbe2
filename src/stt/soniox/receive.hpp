#pragma once
// Turns the service's text messages into transcript events, one message at a time.
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "stt/soniox/source.hpp"
#include "util/channel.hpp"

namespace murlowen::stt::soniox {

class TranscriptReader {
 public:
  enum class Verdict { Continue, ServiceError, Finished };
  struct Result {
    Verdict verdict = Verdict::Continue;
    std::string error_message;  // ServiceError only
  };

  TranscriptReader(AppHandle& app, std::optional<util::Sender<std::string>> finals,
                   SttSource source)
      : app_(app), finals_(std::move(finals)), source_(source) {}

  // Reads one text message: logs, sends finals, emits "stt_final", "stt_partial", "stt_error".
  Result on_text(std::string_view raw);

 private:
  AppHandle& app_;
  std::optional<util::Sender<std::string>> finals_;
  SttSource source_;
  bool last_partial_empty_ = true;
};

}  // namespace murlowen::stt::soniox
