#pragma once
#include <string>
#include <string_view>

namespace murlowen::shell {

// The name under which the page posts its requests (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandlerName = "murlowen";

// The script injected at document start into every page of a window: defines
// window.__MURLOWEN__ (docs/bridge.md) for the window labelled `window_label`; recordings play
// from `media_base` (empty: from their asset addresses).
std::string bridge_script(std::string_view window_label, std::string_view media_base = {});

}  // namespace murlowen::shell
