#pragma once
// Built-in settings: the application's identity and the addresses of outside services. The two
// maker addresses have environment overrides (read where they are used); the service hosts do not.
// A `Settings` value is made once at start and handed down, so tests and the headless driver can
// point the program at loopback fakes without touching the environment.
#include <string>

#include "version.hpp"

namespace murlowen::config {

inline constexpr const char* kProductName = "Murlowen";
inline constexpr const char* kAppIdentifier = "app.murlowen.desktop";
// kAppVersion is in version.hpp, which the build writes from its project version.

struct Settings {
  // The maker's relay (https, no path, no trailing slash); MURLOWEN_RELAY_URL overrides it.
  std::string relay_base_url = "https://relay.murlowen.app";
  // The maker's site; MURLOWEN_SITE_URL overrides it.
  std::string site_base_url = "https://murlowen.app";
  // The speech-to-text service's real-time WebSocket address.
  std::string stt_realtime_url = "wss://stt-rt.soniox.com/transcribe-websocket";
  // The language-model service's chat-completions address.
  std::string llm_chat_completions_url = "https://api.upstage.ai/v1/chat/completions";
  // Updates: the manifest address.
  std::string update_manifest_url = "https://murlowen.app/latest.json";
  // Updates: Base64 of the minisign public-key file that every update package must be signed
  // with (key id B16E747092F45127). Its secret half is the maker's and is kept outside this
  // repository; tests sign with a key of their own that they hand in here.
  std::string updater_public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjE2RTc0NzA5MkY0NTEyNwpSV1FuVWZTU2NIUn"
      "VzYlQ2NUJKa3puRnBXOWxDRWgyRkNtY3ZOMW5HQW9YZ1JSZGFGTENwbnFZNgo=";
};

}  // namespace murlowen::config
