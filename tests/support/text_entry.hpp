#pragma once
// The text-entry probe (tests/programs/text_entry_probe.cpp) as a test drives it: a focused GTK
// text field on a given display that tells what it received.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/child_process.hpp"

namespace murlowen::testing {

class TextEntry {
 public:
  TextEntry(const std::filesystem::path& bin_dir, const std::string& display)
      : probe_(bin_dir / "text_entry_probe", options(display)) {
    if (answer() != "ok") throw std::runtime_error("text entry probe did not take the focus");
  }

  // The field's text now.
  std::string text() {
    const auto line = ask("text");
    if (line.empty()) return "<no answer>";
    return nlohmann::json::parse(line).get<std::string>();
  }

  // Waits (bounded, generously) until the field holds `expected`; the last text seen.
  std::string wait_for_text(const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30),
                            std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string seen = text();
    while (seen != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(every);
      seen = text();
    }
    return seen;
  }

  void clear() { ask("clear"); }
  bool focus() { return ask("focus") == "ok"; }

 private:
  static ChildOptions options(const std::string& display) {
    ChildOptions o;
    o.env["DISPLAY"] = display;
    o.env["GTK_IM_MODULE"] = std::string("gtk-im-context-simple");
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    o.env["GDK_BACKEND"] = std::string("x11");
    return o;
  }
  std::string ask(const std::string& command) {
    probe_.write_stdin(command + "\n");
    return answer();
  }
  std::string answer() { return probe_.read_line(std::chrono::seconds(60)).value_or(""); }

  ChildProcess probe_;
};

}  // namespace murlowen::testing
