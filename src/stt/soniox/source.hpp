#pragma once
#include <cstdint>
#include <string_view>

namespace murlowen::stt::soniox {

// Which audio a session transcribes.
enum class SttSource : std::uint8_t { Sys = 0, Mic = 1 };

// "sys" / "mic": the form inside event payloads.
constexpr std::string_view json_name(SttSource source) {
  return source == SttSource::Sys ? "sys" : "mic";
}

// "Sys" / "Mic": the form in log lines.
constexpr std::string_view debug_name(SttSource source) {
  return source == SttSource::Sys ? "Sys" : "Mic";
}

}  // namespace murlowen::stt::soniox
