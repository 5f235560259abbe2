/*
 * Handles a message in a fixed order: parse, service error, final text, partial text, finished
 * flag. Text and service errors go to the app as events, while the returned verdict tells the
 * caller whether to keep reading. Only the flag for the last partial's emptiness lives on between
 * messages, so they have to be passed in the order they arrived.
 */
#include "stt/soniox/receive.hpp"

#include <fmt/format.h>

#include "stt/session_params.hpp"
#include "stt/soniox/protocol.hpp"
#include "util/log.hpp"
#include "util/log_excerpt.hpp"
#include "util/text.hpp"

namespace murlowen::stt::soniox {

TranscriptReader::Result TranscriptReader::on_text(std::string_view raw) {
  auto parsed = parse_server_message(raw);
  if (!parsed) {
    util::log_err(fmt::format("[stt] parse err: {}; raw: {}", parsed.error().chain(),
                              util::log_excerpt(raw)));
    // The default verdict is Continue, so an unreadable message costs only its own words, not the
    // session.
    return {};
  }
  const ServerMessage& message = *parsed;

  if (message.error_message) {
    std::optional<std::string> code;
    if (message.error_code) code = util::dump_compact(*message.error_code);
    emit_event(app_, "stt_error", error_payload(code, *message.error_message, source_));
    return {Verdict::ServiceError, *message.error_message};
  }

  const TokenDigest digest = digest_tokens(message.tokens);
  if (!digest.final_text.empty()) {
    util::log_out(fmt::format("[stt final] chars={} confidence={} raw={}",
                              util::char_count(digest.final_text),
                              format_confidences(digest.confidences), util::log_excerpt(raw)));
    if (finals_) finals_->send(digest.final_text);
    emit_event(app_, "stt_final",
               transcript_payload(digest.final_text, digest.final_language, source_));
  }
  if (!digest.partial_text.empty()) {
    util::log_out(fmt::format("[stt partial] chars={} preview={}",
                              util::char_count(digest.partial_text),
                              quote_text(util::truncate_chars(digest.partial_text, 40))));
    emit_event(app_, "stt_partial",
               transcript_payload(digest.partial_text, digest.partial_language, source_));
    last_partial_empty_ = false;
  } else if (!last_partial_empty_) {
    // Clears the partial that is showing once its words have become final.
    emit_event(app_, "stt_partial", transcript_payload("", digest.partial_language, source_));
    // With the flag set, a run of messages without partial text emits one clearing event, or none
    // if no partial was showing.
    last_partial_empty_ = true;
  }

  // Checked last, so text that arrives together with the finished flag is still delivered.
  if (message.finished) return {Verdict::Finished, {}};
  return {};
}

}  // namespace murlowen::stt::soniox
