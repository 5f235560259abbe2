#pragma once
// One short question to the PulseAudio server (or PipeWire's PulseAudio service): is it there,
// does it let us in, and what are its default output and input. Never starts a server and never
// waits longer than the time limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace murlowen::platform::pulse {

struct SinkFacts {
  std::string name;
  std::string description;
  std::string monitor_source;  // empty when the sink has no monitor
};

struct SourceFacts {
  std::string name;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  bool is_monitor = false;
};

struct ServerFacts {
  // Set when the server could not be asked; `access_denied` tells a refusal from an absence.
  std::optional<std::string> failure;
  bool access_denied = false;
  std::optional<SinkFacts> default_sink;
  std::optional<SourceFacts> default_source;
};

ServerFacts probe_server(std::chrono::milliseconds timeout);

}  // namespace murlowen::platform::pulse
