// From the release of the key until the last character has arrived in a focused GTK text field
// on a private X server, with the speech service answering at once: the dictation's real
// machinery (tail, end of the transcription, drain) and the application's own typer. Beside it,
// in the same run and round by round, `xdotool type` of the same text into the same field, until
// it has sent its last key. Goal: 200 characters typed within 0.5 s of the 220 ms tail.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop_input/fn_key_access.hpp"
#include "desktop_input/xtest_typer.hpp"
#include "dictation_hotkey/dictation.hpp"
#include "dictation_hotkey/inject.hpp"
#include "fakes/fake_stt_server.hpp"
#include "fakes/scripted_mic.hpp"
#include "support/recording_app.hpp"
#include "typing_reference.hpp"

namespace {

using namespace murlowen;
using Clock = std::chrono::steady_clock;
using dictation_hotkey::dictation::Dictation;
using dictation_hotkey::dictation::DictationDeps;

// Every release waits this long before the microphone stops.
constexpr double kTailMs = 220.0;

testing::FakeSttHandler answers(std::string text) {
  return [text](testing::FakeSttConnection& conn) {
    conn.accept();
    if (!conn.read_config()) return;
    for (;;) {
      const auto m = conn.read();
      if (m.kind == testing::FakeSttConnection::Message::Kind::Text && m.data.empty()) break;
      if (m.kind != testing::FakeSttConnection::Message::Kind::Binary) return;
    }
    conn.send_tokens(util::Json::array({{{"text", text}, {"is_final", true}, {"confidence", 1.0}}}),
                     true);
    conn.read_until_end();
  };
}

void BM_ReleaseToLastCharacterArrived(benchmark::State& state) {
  auto& d = bench::desk();
  const auto chars = static_cast<std::size_t>(state.range(0));
  // A dictation is typed trimmed: the text ends in a mark, not a blank, to keep its length.
  std::string text = bench::dictation_of(chars);
  if (text.back() == ' ') text.back() = '.';
  const bool reference = bench::installed("xdotool");
  testing::FakeSttServer stt(testing::FakeSttServer::Options{std::nullopt, false});
  stt.on_connection(answers(text));
  testing::RecordingApp app;
  DictationDeps deps;
  deps.resolve_key = [](std::string_view name) -> std::optional<std::string> {
    if (name == "MURLOWEN_RELAY_TOKEN") return "bench-token";
    return std::nullopt;
  };
  deps.relay_ws_url = [url = stt.url("/v1/stt/realtime")](AppHandle&) { return url; };
  deps.start_mic = [](util::Sender<std::vector<float>> tx) {
    return capture::mic_dictation::start(
        std::move(tx), testing::scripted_mic_sources({testing::stereo_block(8000, 0.5f)}));
  };
  const std::string display = d.x.name();
  deps.accessibility_trusted = [display] { return platform::typing_available({display}); };
  deps.inject_text = [display](std::string_view t) {
    return dictation_hotkey::inject::imp::inject_text(
        t, [&] { return platform::open_xtest_typer({display}); });
  };
  Dictation dictation(app, deps);
  std::size_t done = 0;
  std::vector<double> ours_ms, after_tail_ms, xdotool_ms, ratio;
  int xdotool_inexact = 0;
  for (auto _ : state) {
    d.entry.clear();
    dictation.start();
    stt.wait_for_connections(done + 1);
    const auto released = Clock::now();
    dictation.stop();
    ++done;
    const std::string seen =
        d.entry.wait_for_text(text, std::chrono::seconds(120), std::chrono::milliseconds(10));
    const bool complete = seen == text;
    const auto arrived = Clock::now();
    // The typer has returned (and put its keymap back) before the next round types.
    app.wait_for("dictation_committed", done, std::chrono::seconds(120));
    if (!complete) {
      state.SkipWithError("the field did not receive the dictation");
      return;
    }
    const double ours = std::chrono::duration<double, std::milli>(arrived - released).count();
    state.SetIterationTime(ours / 1000.0);
    ours_ms.push_back(ours);
    after_tail_ms.push_back(ours - kTailMs);
    if (!reference) continue;
    const auto round = bench::xdotool_round(d, text);
    if (!round.ran) {
      state.SkipWithError("xdotool type failed");
      return;
    }
    if (!round.exact) ++xdotool_inexact;
    xdotool_ms.push_back(round.ms);
    ratio.push_back(ours / round.ms);
  }
  state.counters["arrived_ms"] = bench::median(ours_ms);
  state.counters["after_tail_ms"] = bench::median(after_tail_ms);
  state.counters["load"] = bench::load_average();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chars));
  if (!reference) return bench::report_missing("xdotool", "xdotool");
  state.counters["xdotool_ms"] = bench::median(xdotool_ms);
  state.counters["xdotool_runs_text_wrong"] = xdotool_inexact;
  state.counters["ratio"] = bench::median(ratio);
}

BENCHMARK(BM_ReleaseToLastCharacterArrived)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
