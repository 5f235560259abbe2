// Typing a dictation into a focused GTK text field on a private X server: the time from the call
// until the field holds the whole text, and until the call returns (after the typer has waited to
// put the keymap back). Goal: cost linear in the length; 200 characters within 0.5 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dictation_hotkey/inject.hpp"
#include "platform/xtest_typer.hpp"
#include "support/x_session.hpp"
#include "support/text_entry.hpp"

namespace {

using namespace murlowen;
using Clock = std::chrono::steady_clock;

// Mixed Korean, Latin capitals the US layout lacks, and an emoji, as dictations come.
std::string dictation_of(std::size_t chars) {
  const std::u32string pattern = U"회의는 세 시에 시작합니다 ÜÄÉÑ ok 😀 ";
  std::u32string text;
  while (text.size() < chars) text += pattern;
  text.resize(chars);
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct Desk {
  testing::PrivateX x;
  testing::TextEntry entry{MURLOWEN_BIN_DIR, x.name()};
};

Desk& desk() {
  static Desk d;
  return d;
}

void BM_TypeIntoFocusedField(benchmark::State& state) {
  auto& d = desk();
  const std::string text = dictation_of(static_cast<std::size_t>(state.range(0)));
  double received_ms = 0;
  double returned_ms = 0;
  for (auto _ : state) {
    d.entry.clear();
    const auto start = Clock::now();
    Clock::time_point returned{};
    util::Result<void> typed = util::Error("not run");
    std::thread typist([&] {
      typed = dictation_hotkey::inject::imp::inject_text(
          text, [&] { return platform::open_xtest_typer({d.x.name()}); });
      returned = Clock::now();
    });
    // The field is asked while the typer runs: the last character's arrival, not the typer's
    // return (which waits to put the keymap back).
    const bool complete =
        d.entry.wait_for_text(text, std::chrono::seconds(60), std::chrono::milliseconds(10)) == text;
    const auto received = Clock::now();
    typist.join();
    if (!typed.ok() || !complete) {
      state.SkipWithError(typed.ok() ? "the field did not receive the text"
                                     : typed.error().chain().c_str());
      return;
    }
    const std::chrono::duration<double> elapsed = received - start;
    state.SetIterationTime(elapsed.count());
    received_ms += std::chrono::duration<double, std::milli>(received - start).count();
    returned_ms += std::chrono::duration<double, std::milli>(returned - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["received_ms"] = received_ms / n;
  state.counters["returned_ms"] = returned_ms / n;
  state.counters["us_per_char"] = received_ms / n * 1000.0 / static_cast<double>(state.range(0));
}
BENCHMARK(BM_TypeIntoFocusedField)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
