// From the release of the key to the last character typed, with the speech service answering
// at once: the dictation's real machinery (tail, end of the transcription, drain) and the
// application's own typer into whatever window has the focus under the benchmark's display.
// Goal: 200 characters typed within 0.5 s of the 220 ms tail; typing cost linear in the length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "dictation_hotkey/dictation.hpp"
#include "dictation_hotkey/inject.hpp"
#include "fakes/fake_stt_server.hpp"
#include "fakes/scripted_mic.hpp"
#include "platform/xcb_display.hpp"
#include "support/recording_app.hpp"

namespace {

using namespace murlowen;
using dictation_hotkey::dictation::Dictation;
using dictation_hotkey::dictation::DictationDeps;

// Letters, digits, Korean and an emoji, as a dictation brings them.
std::string text_of(std::size_t chars) {
  static const std::u8string pieces[] = {u8"a", u8"B", u8"한", u8" ", u8"7", u8"é", u8"😀"};
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    const auto& p = pieces[i % std::size(pieces)];
    out.append(reinterpret_cast<const char*>(p.data()), p.size());
  }
  return out;
}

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

void BM_ReleaseToLastCharacterTyped(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  const std::string text = text_of(chars);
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
  deps.accessibility_trusted = [] {
    return dictation_hotkey::inject::imp::accessibility_trusted();
  };
  deps.inject_text = [](std::string_view t) {
    return dictation_hotkey::inject::imp::inject_text(t);
  };
  // A desktop always has clients connected. A bare X server resets itself whenever its last client
  // leaves, and each typer's connection would then wait out (or be refused during) that reset.
  auto desktop = platform::open_xcb_display();
  if (!desktop) {
    state.SkipWithError("no X display");
    return;
  }
  if (!deps.accessibility_trusted()) {
    state.SkipWithError("typing is not available on this display");
    return;
  }
  Dictation dictation(app, deps);
  std::size_t done = 0;
  double after_tail_ms = 0.0;
  for (auto _ : state) {
    dictation.start();
    state.PauseTiming();
    stt.wait_for_connections(done + 1);
    state.ResumeTiming();
    const auto released = std::chrono::steady_clock::now();
    dictation.stop();
    ++done;
    if (!app.wait_for("dictation_committed", done, std::chrono::seconds(120))) {
      state.SkipWithError("no dictation was committed");
      return;
    }
    const auto typed = std::chrono::steady_clock::now() - released;
    after_tail_ms += std::chrono::duration<double, std::milli>(typed).count() - 220.0;
  }
  // Past the 220 ms tail that every release waits before the microphone stops.
  state.counters["after_tail_ms"] = after_tail_ms / static_cast<double>(done);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chars));
}

BENCHMARK(BM_ReleaseToLastCharacterTyped)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
