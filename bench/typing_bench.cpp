// Typing a dictation into a focused GTK text field on a private X server: the time from the call
// until the field holds the whole text, and until the call returns (after the typer has waited to
// put the keymap back), beside `xdotool type` of the same text into the same field in the same
// run. Goal: cost linear in the length; 200 characters within 0.5 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_input/xtest_typer.hpp"
#include "dictation_hotkey/inject.hpp"
#include "reference.hpp"
#include "typing_reference.hpp"

namespace {

using namespace murlowen;
using Clock = std::chrono::steady_clock;

using bench::desk;
using bench::dictation_of;

// Ours, then `xdotool type` with the same text into the same field, round by round: ours until the
// last character arrives, xdotool until it has sent its last key (it also maps each character
// missing from the layout on a spare keycode). Runs where xdotool's text came out different from
// what it types at best are counted.
void BM_TypeIntoFocusedField(benchmark::State& state) {
  auto& d = desk();
  const std::string text = dictation_of(static_cast<std::size_t>(state.range(0)));
  const bool reference = bench::installed("xdotool");
  std::vector<double> ours_ms, returned_ms, xdotool_ms, ratio;
  int xdotool_inexact = 0;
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
    const bool complete = d.entry.wait_for_text(text, std::chrono::seconds(60),
                                                std::chrono::milliseconds(10)) == text;
    const auto received = Clock::now();
    typist.join();
    if (!typed.ok() || !complete) {
      state.SkipWithError(typed.ok() ? "the field did not receive the text"
                                     : typed.error().chain().c_str());
      return;
    }
    const double ours = std::chrono::duration<double, std::milli>(received - start).count();
    state.SetIterationTime(ours / 1000.0);
    ours_ms.push_back(ours);
    returned_ms.push_back(std::chrono::duration<double, std::milli>(returned - start).count());
    if (!reference) continue;
    const auto round = bench::xdotool_round(d, text);
    if (!round.ran) {
      state.SkipWithError("xdotool type failed");
      return;
    }
    if (!round.exact) ++xdotool_inexact;
    xdotool_ms.push_back(round.ms);
    ratio.push_back(ours_ms.back() / xdotool_ms.back());
  }
  state.counters["received_ms"] = bench::median(ours_ms);
  state.counters["returned_ms"] = bench::median(returned_ms);
  state.counters["us_per_char"] =
      bench::median(ours_ms) * 1000.0 / static_cast<double>(state.range(0));
  state.counters["load"] = bench::load_average();
  if (!reference) return bench::report_missing("xdotool", "xdotool");
  state.counters["xdotool_ms"] = bench::median(xdotool_ms);
  state.counters["xdotool_runs_text_wrong"] = xdotool_inexact;
  state.counters["ratio"] = bench::median(ratio);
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
