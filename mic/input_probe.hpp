#pragma once
// What the audio server says about the default input before we record from it.
#include <chrono>
#include <optional>
#include <string>

namespace murlowen::mic {

struct InputFormat {
  double rate = 0.0;      // the device's own sample rate; 0.0 when there is no usable input
  unsigned channels = 0;  // the device's own channel count
  // Why no audio server answered; none once one did.
  std::optional<std::string> no_server;
};

// Asks the audio server for the default source's format. No server, a refused connection or no
// default source all give rate 0.0: the input cannot be used, just as an input without access;
// `no_server` tells the first two from the rest.
InputFormat probe_default_input(std::chrono::milliseconds timeout);

}  // namespace murlowen::mic
