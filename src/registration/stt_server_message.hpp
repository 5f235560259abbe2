#pragma once
// The speech-to-text service's server message, read only as far as the key check needs it: the
// error fields, the finished flag and how many tokens it carries. A message that the live
// transcription reader would refuse (a key given twice, a token without text, a null where a
// list or flag belongs) is refused here too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::registration {

struct SttServerMessage {
  std::optional<util::Json> error_code;  // any JSON value; absent when missing or null
  std::optional<std::string> error_message;
  bool finished = false;
  std::size_t token_count = 0;
};

util::Result<SttServerMessage> read_stt_server_message(std::string_view text);

}  // namespace murlowen::registration
