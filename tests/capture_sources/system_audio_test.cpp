// System audio: routing of sample buffers, the stream's start and stop texts, and the Linux
// layer on the monitor of a real (private) audio server.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>

#include "capture/system_audio.hpp"
#include "fakes/synthetic_capture.hpp"
#include "platform/pulse_capture.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::capture::system_audio {
namespace {

using namespace std::chrono_literals;
namespace sc = system_audio_source;
using Block = std::vector<float>;

// Copies the floats' raw bytes, four per value and in order, which is the form a plane takes in a
// buffer list. An empty input gives an empty vector without calling memcpy; the EmptyPlane case
// depends on that.
std::vector<std::byte> bytes_of(const std::vector<float>& values) {
  std::vector<std::byte> out(values.size() * sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

using Planes = std::vector<std::vector<std::byte>>;

// Each inner list becomes one plane, that is one channel, and the lists may differ in length.
// planes({{1, 2, 3}, {1, 2}}) gives planes of 12 and 8 bytes.
Planes planes(std::initializer_list<std::vector<float>> values) {
  Planes out;
  for (const auto& v : values) out.push_back(bytes_of(v));
  return out;
}

// Takes what is queued at this moment and does not wait, because try_recv returns at once. Call it
// after the sending is over: after route_audio_buffer has returned, or after the stream has been
// released.
std::vector<Block> drain(util::Receiver<Block>& receiver) {
  std::vector<Block> blocks;
  while (auto block = receiver.try_recv()) blocks.push_back(std::move(*block));
  return blocks;
}

// Seconds are value divided by timescale, and the sign is kept: -24000 / 48000 is -0.5. A time
// marked invalid, or one with a zero timescale, must come out as 0 rather than as a division by
// zero.
TEST(PresentationSeconds, Table) {
  EXPECT_DOUBLE_EQ(presentation_seconds({96000, 48000, true}), 2.0);
  EXPECT_DOUBLE_EQ(presentation_seconds({-24000, 48000, true}), -0.5);
  EXPECT_DOUBLE_EQ(presentation_seconds({96000, 48000, false}), 0.0);
  EXPECT_DOUBLE_EQ(presentation_seconds({96000, 0, true}), 0.0);
}

struct RouteCase {
  const char* name;
  // Nullopt is a buffer without any list, while an empty vector is a list with no planes. Both
  // must be dropped, and the table has a case for each.
  std::optional<std::vector<std::vector<std::byte>>> list;
  bool routed;  // counted, stamped, sent
  // Interleaved left and right samples, so the size is twice the number of frames.
  Block block;  // what the encoder gets
  // Compared in routed cases alone. Where `routed` is false, the test expects the level to keep
  // its earlier value, not the 0 written in the table.
  float level;  // stored peak
};

void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Route : public ::testing::TestWithParam<RouteCase> {};

// Sends one buffer through route_audio_buffer with all outputs connected, then looks at each of
// them. A rejected buffer must leave no trace anywhere: no count, stamp, block, copy, observer
// call or level change. An accepted one must show up exactly once in each place.
TEST_P(Route, CountsStampsMeasuresAndSendsOnlyReadableBuffers) {
  const auto& c = GetParam();
  SharedAccumulator accumulator;
  auto [encoder, encoded] = util::channel<Block>();
  auto [stt, copies] = util::channel<Block>();
  std::optional<AudioSender> transcription = stt;
  std::vector<Block> observed;
  // The observer receives a view, so the samples are copied to be looked at after the call.
  BlockObserver observe = [&](std::span<const float> b) {
    observed.emplace_back(b.begin(), b.end());
  };
  AudioLevel level;
  // A starting level that no case expects as its result. It proves that a rejected buffer leaves
  // the level alone and that a routed one replaces it: ThirdPlaneIgnored expects 0.2, which a
  // running maximum starting at 0.25 would never give.
  level.store(0.25f);

  sc::SampleBuffer buffer;
  // 72000 / 48000 is the 1.5 seconds expected in the stamp below.
  buffer.presentation_time = {72000, 48000, true};
  buffer.audio_buffer_list = c.list;
  route_audio_buffer(accumulator, encoder, transcription, &observe, &level, std::move(buffer),
                     "sys");

  const auto blocks = drain(encoded);
  if (!c.routed) {
    EXPECT_EQ(accumulator.value.buffers, 0u);
    EXPECT_TRUE(accumulator.value.stamps.empty());
    EXPECT_TRUE(blocks.empty());
    EXPECT_TRUE(drain(copies).empty());
    EXPECT_TRUE(observed.empty());
    EXPECT_EQ(level.load(), 0.25f);
    return;
  }
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].size(), c.block.size());
  for (std::size_t i = 0; i < c.block.size(); ++i) {
    // NaN is unequal to itself, so EXPECT_EQ would fail even on a sample that was passed through
    // correctly.
    if (std::isnan(c.block[i])) {
      EXPECT_TRUE(std::isnan(blocks[0][i]));
    } else {
      EXPECT_EQ(blocks[0][i], c.block[i]);
    }
  }
  const auto copy = drain(copies);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].size(), c.block.size());
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(level.load(), c.level);
  EXPECT_EQ(accumulator.value.buffers, 1u);
  ASSERT_EQ(accumulator.value.stamps.size(), 1u);
  EXPECT_DOUBLE_EQ(accumulator.value.stamps[0].pts, 1.5);
  // A stamp counts frames, not samples. The Mono case puts in 2 samples, gets 4 interleaved ones
  // out, and must be stamped with 2 frames.
  EXPECT_EQ(accumulator.value.stamps[0].frames, c.block.size() / 2);
}

// A list is unreadable as a whole if any of the planes used is empty, is not a whole number of
// floats (7 bytes in PartialFloat), or differs in length from the other; nothing is cut to fit. A
// single plane is doubled into both channels, and planes after the second are left out of block
// and level alike. The level is the largest absolute value, so -0.75 gives 0.75, and NaN is passed
// on to the encoder but ignored for the peak.
INSTANTIATE_TEST_SUITE_P(
    Table, Route,
    ::testing::Values(
        RouteCase{"NoBufferList", std::nullopt, false, {}, 0},
        RouteCase{"NoPlanes", Planes{}, false, {}, 0},
        RouteCase{"EmptyPlane", planes({{0.5f, 0.5f}, {}}), false, {}, 0},
        RouteCase{"PartialFloat",
                  Planes{std::vector<std::byte>(7, std::byte{0}), bytes_of({0, 0})},
                  false,
                  {},
                  0},
        RouteCase{"ShortSecondPlane", planes({{1, 2, 3}, {1, 2}}), false, {}, 0},
        RouteCase{"Stereo",
                  planes({{0.5f, -0.75f}, {0.1f, 0.2f}}),
                  true,
                  {0.5f, 0.1f, -0.75f, 0.2f},
                  0.75f},
        RouteCase{"Mono", planes({{-0.3f, 0.2f}}), true, {-0.3f, -0.3f, 0.2f, 0.2f}, 0.3f},
        RouteCase{"ThirdPlaneIgnored", planes({{0.1f}, {0.2f}, {0.9f}}), true, {0.1f, 0.2f}, 0.2f},
        RouteCase{
            "NaNSkippedForLevel", planes({{kNaN, 0.4f}}), true, {kNaN, kNaN, 0.4f, 0.4f}, 0.4f}),
    [](const auto& info) { return std::string(info.param.name); });

// 250 buffers must give two lines, at 100 and 200, and the last 50 none. The null observer and
// level and the missing transcription sender also show that these three outputs are optional.
TEST(Route, EveryHundredthBufferIsCountedOnStandardOutput) {
  SharedAccumulator accumulator;
  auto [encoder, encoded] = util::channel<Block>();
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 250; ++i) {
    sc::SampleBuffer buffer;
    // One plane with one float is the smallest list that is still routed. It has to be readable,
    // since a rejected buffer is not counted and no line would appear.
    buffer.audio_buffer_list = planes({{0.0f}});
    route_audio_buffer(accumulator, encoder, std::nullopt, nullptr, nullptr, std::move(buffer),
                       "sys");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[sys] 100 buffers received...\n[sys] 200 buffers received...\n");
  EXPECT_EQ(accumulator.value.buffers, 250u);
}

// Everything a SystemAudioSink is connected to, with the far ends kept for the test. The
// accumulator and level are shared, so they can still be read after `sys` has been moved into a
// stream. Since start() takes `sys`, one Pieces serves one start.
struct Pieces {
  std::shared_ptr<SharedAccumulator> sys_accumulator = std::make_shared<SharedAccumulator>();
  std::shared_ptr<AudioLevel> level = std::make_shared<AudioLevel>();
  util::Receiver<Block> encoded;
  util::Receiver<Block> copies;
  std::unique_ptr<SystemAudioSink> sys;

  // Both senders are moved into the sink and none stays behind here. That lets the receivers see
  // the end of their channels once the sink is destroyed; a sender kept in this struct would hold
  // them open.
  Pieces() {
    auto [encoder, encoded_in] = util::channel<Block>();
    auto [stt, copies_in] = util::channel<Block>();
    encoded = std::move(encoded_in);
    copies = std::move(copies_in);
    sys = std::make_unique<SystemAudioSink>(std::move(encoder), std::move(stt), sys_accumulator,
                                            BlockObserver{}, level);
  }
};

TEST(SystemAudioStream, RoutesEveryDeliveredBufferAndReleasingEndsTheEncoderInput) {
  testing::SyntheticCaptureOptions options;
  // 50 buffers of 480 frames. The left channel is a constant 0.5 and the right alternates between
  // 0 and -0.25, so the peak of every buffer is 0.5 and the first interleaved sample is 0.5.
  options.next = testing::planar_tone(
      50, 480, [](std::uint64_t f, unsigned c) { return c == 0 ? 0.5f : -0.25f * (f % 2); });
  testing::SyntheticCaptureService service(options);
  auto stream = SystemAudioStream::prepare(service);
  ASSERT_TRUE(stream.ok()) << stream.error().chain();
  EXPECT_EQ(stream->sound_output().id, "synthetic.monitor");  // the first output
  Pieces p;
  ASSERT_TRUE(stream->start(std::move(p.sys)).ok());
  const auto configuration = service.last_configuration();
  ASSERT_TRUE(configuration.has_value());
  EXPECT_EQ(configuration->sample_rate, 48000u);
  EXPECT_EQ(configuration->channel_count, 2u);

  std::vector<Block> blocks;
  // All 50 blocks are collected before stop(), so stopping cannot cut the count short. The bounded
  // wait turns a lost buffer into a failure instead of a hang.
  while (blocks.size() < 50) {
    auto block = p.encoded.recv_for(30s);
    ASSERT_TRUE(block.has_value());
    blocks.push_back(std::move(*block));
  }
  ASSERT_TRUE(stream->stop().ok());
  stream->release();
  // The handler held the system channel's only sender.
  EXPECT_FALSE(p.encoded.recv_for(30s).has_value());
  // An empty result from recv_for can also mean that the time ran out; is_finished() confirms that
  // the channel has really ended.
  EXPECT_TRUE(p.encoded.is_finished());
  EXPECT_EQ(drain(p.copies).size(), 50u);
  EXPECT_EQ(blocks[0].size(), 960u);
  EXPECT_EQ(blocks[0][0], 0.5f);
  EXPECT_EQ(p.level->load(), 0.5f);
  std::lock_guard lock(p.sys_accumulator->mutex);
  EXPECT_EQ(p.sys_accumulator->value.buffers, 50u);
  // The stamps run on the sample clock: buffer 49 starts after 49 * 480 = 23520 frames, which is
  // 0.49 seconds.
  EXPECT_DOUBLE_EQ(p.sys_accumulator->value.stamps[49].pts, 49 * 480 / 48000.0);
}

// Builds a synthetic service that fails at a chosen step. An argument left as {} lets its step
// succeed, so each table row sets exactly one fault and the steps before it pass.
testing::SyntheticCaptureOptions failing(std::optional<std::string> content, bool no_sound_output,
                                         std::optional<std::string> start,
                                         std::optional<std::string> stop) {
  testing::SyntheticCaptureOptions options;
  options.content_error = std::move(content);
  options.no_sound_output = no_sound_output;
  options.start_error = std::move(start);
  options.stop_error = std::move(stop);
  return options;
}

struct FailureCase {
  const char* name;
  testing::SyntheticCaptureOptions options;
  const char* step;  // "prepare", "start" or "stop"
  const char* message;
  const char* cause;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamFailure : public ::testing::TestWithParam<FailureCase> {};

// Walks through prepare, start and stop and keeps the error of the first step that fails. A case
// whose steps all succeed leaves `error` empty and fails at the assertion, so a fault that gets
// swallowed is noticed.
TEST_P(StreamFailure, GivesTheCaptureText) {
  const auto& c = GetParam();
  testing::SyntheticCaptureService service(c.options);
  auto stream = SystemAudioStream::prepare(service);
  std::optional<util::Error> error;
  if (!stream) {
    error = stream.error();
  } else {
    Pieces p;
    if (auto started = stream->start(std::move(p.sys)); !started) {
      error = started.error();
    } else if (auto stopped = stream->stop(); !stopped) {
      error = stopped.error();
    }
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), c.message);
  EXPECT_EQ(error->cause(), c.cause);
  // A failed prepare is the one step that leaves no stream. Start and stop failures both leave
  // one, and the message tells those two apart.
  EXPECT_EQ(std::string(c.step) == "prepare", !stream.ok());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamFailure,
    ::testing::Values(
        FailureCase{"NoContent", failing("Connection refused", false, {}, {}), "prepare",
                    "Failed to query the sound server — is PulseAudio or PipeWire running?",
                    "Connection refused"},
        FailureCase{"NoSoundOutput", failing({}, true, {}, {}), "prepare", "No sound output found",
                    "No sound output found"},
        FailureCase{"StartFails", failing({}, false, "No such entity", {}), "start",
                    "Failed to start system audio capture", "No such entity"},
        FailureCase{"StopFails", failing({}, false, {}, "Timeout"), "stop",
                    "Failed to stop system audio capture", "Timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

// Points libpulse at an address for one test.
class ScopedPulseServer {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may no
  // longer be valid once the variable changes.
  explicit ScopedPulseServer(const std::string& address) {
    if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
    ::setenv("PULSE_SERVER", address.c_str(), 1);
  }
  ~ScopedPulseServer() {
    if (previous_) {
      ::setenv("PULSE_SERVER", previous_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }

 private:
  // Empty if the variable was not set before. The destructor then removes it, instead of leaving
  // an empty value behind.
  std::optional<std::string> previous_;
};

// The socket path lies in a fresh temporary directory and is never created, so connecting must
// fail. The two texts of the error are the message and the cause below it.
TEST(PulseCapture, WithoutServerTheContentQueryFails) {
  testing::TempDir dir;
  ScopedPulseServer nowhere("unix:" + (dir.path() / "no-socket").string());
  auto service = platform::make_pulse_capture_service();
  auto stream = SystemAudioStream::prepare(*service);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().message(),
            "Failed to query the sound server — is PulseAudio or PipeWire running?");
  EXPECT_EQ(stream.error().texts().size(), 2u);
}

// Offers the real service's streams for a display of its own choosing.
class OtherDisplay final : public sc::Service {
 public:
  // The id serves as the output's name too, and the server is not asked whether it exists. Prepare
  // therefore succeeds with a made-up output, and the failure comes from the real service at
  // start. `real` is held by reference and must outlive this object.
  OtherDisplay(sc::Service& real, std::string id) : real_(real), id_(std::move(id)) {}
  util::Result<sc::ShareableContent> shareable_content() override {
    return sc::ShareableContent{{{id_, id_}}};
  }
  std::unique_ptr<sc::Stream> create_stream(const sc::ContentFilter& f,
                                            const sc::StreamConfiguration& c) override {
    return real_.create_stream(f, c);
  }

 private:
  sc::Service& real_;
  std::string id_;
};

class PulseMonitor : public ::testing::Test {
 protected:
  // Declared before `warm`, which needs its address. Members are destroyed in reverse order, so
  // the reader is gone before the server shuts down.
  testing::PrivateAudioServer server;
  testing::WarmReader warm{server.address(), "sys_out.monitor"};

  // Prepares and starts the capture of the default output with the handlers of `p`.
  void start_default(std::optional<SystemAudioStream>& stream, Pieces& p) {
    // A failing ASSERT leaves just this function, not the test that called it. Callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE so that they do not go on to use an empty `stream`.
    auto prepared = SystemAudioStream::prepare(*service_);
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    stream.emplace(std::move(*prepared));
    ASSERT_TRUE(stream->start(std::move(p.sys)).ok());
  }

 private:
  std::unique_ptr<sc::Service> service_ = platform::make_pulse_capture_service();
};

TEST_F(PulseMonitor, StartOnAMissingOutputGivesTheStartText) {
  auto real = platform::make_pulse_capture_service();
  OtherDisplay other(*real, "no_such_sink.monitor");
  auto stream = SystemAudioStream::prepare(other);
  ASSERT_TRUE(stream.ok());
  Pieces p;
  const auto started = stream->start(std::move(p.sys));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "Failed to start system audio capture");
}

// Waits (bounded) until the last half second of the left channel is dominated by `hz` among
// the test tones; keeps every block it reads in `left`.
bool hear(util::Receiver<Block>& encoded, std::vector<float>& left, double hz,
          std::chrono::seconds within = 30s) {
  // `hz` has to be one of these exact values, since the strongest candidate is compared with it by
  // ==. A new test tone must be added here, or hear() will never report it.
  const double candidates[] = {440.0, 660.0, 1000.0};
  const auto deadline = std::chrono::steady_clock::now() + within;
  // Samples left over from an earlier call do not count: 24000 new frames, half a second, must
  // arrive before each check. With 30000 frames already in `left`, the first check happens at
  // 54000 or later and looks at none of the old ones.
  std::size_t checked = left.size();
  while (std::chrono::steady_clock::now() < deadline) {
    auto block = encoded.recv_for(1s);
    // A second without a block is normal while the stream moves or reconnects, so the wait goes on
    // until the deadline.
    if (!block) continue;
    for (std::size_t i = 0; i + 1 < block->size(); i += 2) left.push_back((*block)[i]);
    if (left.size() < checked + 24000) continue;
    checked = left.size();
    const std::span<const float> tail(left.end() - 24000, left.end());
    // The amplitude limit rules out silence, where the strongest candidate would mean nothing. The
    // second test rules out a mix in which another tone is louder.
    if (testing::tone_amplitude(tail, hz, 48000) > 0.1 &&
        testing::strongest_frequency(tail, candidates, 48000) == hz) {
      return true;
    }
  }
  return false;
}

// Presentation times run on without a step back: each buffer starts where the last one ended
// (or later, across a gap in the stream).
void expect_continuous(SharedAccumulator& accumulator) {
  std::lock_guard lock(accumulator.mutex);
  const auto& stamps = accumulator.value.stamps;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    const double expected = stamps[i - 1].pts + stamps[i - 1].frames / 48000.0;
    // The tolerance absorbs floating-point rounding. One frame lasts about 21 microseconds, so an
    // overlap of even a single frame is still caught.
    ASSERT_GE(stamps[i].pts, expected - 1e-6) << i;
  }
}

// Stops and releases first, then empties the channel. Without the release the sink would keep its
// sender, and the loop would end by timeout with is_finished() false. Once this returns, the
// stamps can be checked as a complete series.
void finish(SystemAudioStream& stream, Pieces& p) {
  EXPECT_TRUE(stream.stop().ok());
  stream.release();
  while (p.encoded.recv_for(30s)) {
  }
  EXPECT_TRUE(p.encoded.is_finished());
}

// The user picks another output mid-capture: the stream moves to its monitor.
TEST_F(PulseMonitor, FollowsTheDefaultOutputWhenItChanges) {
  ASSERT_TRUE(server.pactl(
      {"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2"}));
  testing::WarmReader warm_headset{server.address(), "headset.monitor"};
  // The speakers play on the default output, so the server moves them along to the new default
  // (streams on the default follow it): softer than the headset, they never drown it there.
  testing::TonePlayer speakers(server.address(), "sys_out", 2, testing::sine(440.0, 0.2));
  testing::TonePlayer headset(server.address(), "headset", 2, testing::sine(1000.0, 0.4));
  ASSERT_TRUE(speakers.started() && headset.started());
  Pieces p;
  auto accumulator = p.sys_accumulator;
  std::optional<SystemAudioStream> stream;
  ASSERT_NO_FATAL_FAILURE(start_default(stream, p));
  std::vector<float> left;
  ASSERT_TRUE(hear(p.encoded, left, 440.0));

  ASSERT_TRUE(server.pactl({"set-default-sink", "headset"}));
  EXPECT_TRUE(hear(p.encoded, left, 1000.0)) << "the new default output is not recorded";
  // And back again. The speakers' stream stays where the server moved it, so a new one plays on
  // the old output.
  ASSERT_TRUE(server.pactl({"set-default-sink", "sys_out"}));
  // A third frequency, so that neither the speakers' 440 Hz nor the headset's 1000 Hz can be taken
  // for sound from the old output.
  testing::TonePlayer again(server.address(), "sys_out", 2, testing::sine(660.0, 0.4));
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(hear(p.encoded, left, 660.0));
  finish(*stream, p);
  expect_continuous(*accumulator);
}

// The output in use goes away (a headset unplugged): the stream moves to the output the server
// falls back to, never to an input such as the microphone.
TEST_F(PulseMonitor, OutputRemovedWhileCapturingMovesToTheNewDefault) {
  Pieces p;
  std::optional<SystemAudioStream> stream;
  ASSERT_NO_FATAL_FAILURE(start_default(stream, p));
  // One block proves that capture is running before its output is taken away.
  ASSERT_TRUE(p.encoded.recv_for(30s).has_value());

  std::string modules, err;
  testing::ChildOptions list;
  list.args = {"list", "short", "modules"};
  ASSERT_EQ(testing::run_program("/usr/bin/pactl", list, "", &modules, &err), 0) << err;
  std::string index;
  std::istringstream lines(modules);
  // Each line of the short list starts with the module's index, followed by a tab. A line such as
  // "21", tab, "module-null-sink", tab, "sink_name=sys_out" gives "21", which picks out this one
  // module for unloading.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("sink_name=sys_out") != std::string::npos)
      index = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(index.empty()) << modules;
  ASSERT_TRUE(server.pactl({"unload-module", index}));

  std::string fallback;
  testing::ChildOptions get;
  get.args = {"get-default-sink"};
  ASSERT_EQ(testing::run_program("/usr/bin/pactl", get, "", &fallback, &err), 0) << err;
  // pactl ends its answer with a newline, which would otherwise become part of the sink name given
  // to the player. The cast is needed because isspace is undefined for negative char values.
  while (!fallback.empty() && std::isspace(static_cast<unsigned char>(fallback.back())))
    fallback.pop_back();
  ASSERT_FALSE(fallback.empty());
  // Which output takes over is the server's choice, so the test asks for it and adapts the tone's
  // channel count.
  const unsigned channels = fallback == "mic_in" ? 1 : 2;
  testing::TonePlayer tone(server.address(), fallback, channels, testing::sine(660.0, 0.4));
  ASSERT_TRUE(tone.started());
  std::vector<float> left;
  EXPECT_TRUE(hear(p.encoded, left, 660.0)) << "the fallback output " << fallback;
  finish(*stream, p);
}

// The audio server restarts under the capture: the stream reconnects and records again, and the
// time it was away is silence on the same clock.
TEST_F(PulseMonitor, ReconnectsWhenTheAudioServerRestarts) {
  auto tone = std::make_unique<testing::TonePlayer>(server.address(), "sys_out", 2,
                                                    testing::sine(440.0, 0.4));
  Pieces p;
  auto accumulator = p.sys_accumulator;
  std::optional<SystemAudioStream> stream;
  ASSERT_NO_FATAL_FAILURE(start_default(stream, p));
  std::vector<float> left;
  ASSERT_TRUE(hear(p.encoded, left, 440.0));

  // The player is connected to the server that is about to go, so it is dropped first and a new
  // one is made afterwards. The new tone has another frequency, so blocks of 440 Hz still in the
  // queue cannot pass for a recording made after the restart.
  tone.reset();
  server.restart();
  testing::WarmReader warm_again{server.address(), "sys_out.monitor"};
  tone = std::make_unique<testing::TonePlayer>(server.address(), "sys_out", 2,
                                               testing::sine(660.0, 0.4));
  ASSERT_TRUE(tone->started());
  EXPECT_TRUE(hear(p.encoded, left, 660.0)) << "nothing recorded after the restart";
  finish(*stream, p);
  expect_continuous(*accumulator);
}

TEST_F(PulseMonitor, DeliversTheDefaultOutputAsStereoBuffersInOrder) {
  // Left 440 Hz, right 1 kHz: the planes must keep their channels apart.
  testing::TonePlayer tone(server.address(), "sys_out", 2, [](std::uint64_t f, unsigned c) {
    const double hz = c == 0 ? 440.0 : 1000.0;
    return static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * hz * f / 48000.0));
  });
  ASSERT_TRUE(tone.started());
  auto service = platform::make_pulse_capture_service();
  auto stream = SystemAudioStream::prepare(*service);
  ASSERT_TRUE(stream.ok()) << stream.error().chain();
  EXPECT_EQ(stream->sound_output().id, "sys_out.monitor");
  Pieces p;
  auto accumulator = p.sys_accumulator;
  auto level = p.level;
  ASSERT_TRUE(stream->start(std::move(p.sys)).ok());

  std::vector<float> left, right;
  bool heard = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    auto block = p.encoded.recv_for(2s);
    if (!block) continue;
    ASSERT_EQ(block->size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < block->size(); i += 2) {
      left.push_back((*block)[i]);
      right.push_back((*block)[i + 1]);
    }
    if (left.size() >= 24000) {
      const std::span<const float> l(left.end() - 24000, left.end());
      const std::span<const float> r(right.end() - 24000, right.end());
      // Each channel must carry its own tone above 0.2, half of what is played, and the other's
      // below 0.05. Swapped or mixed channels fail both limits. The last half second is checked
      // again after each block, so silence at the start does no harm.
      heard = testing::tone_amplitude(l, 440, 48000) > 0.2 &&
              testing::tone_amplitude(l, 1000, 48000) < 0.05 &&
              testing::tone_amplitude(r, 1000, 48000) > 0.2 &&
              testing::tone_amplitude(r, 440, 48000) < 0.05;
    }
  }
  EXPECT_TRUE(heard) << "tone not heard on the monitor";
  EXPECT_GT(level->load(), 0.2f);
  ASSERT_TRUE(stream->stop().ok());
  stream->release();
  while (p.encoded.recv_for(30s)) {
  }
  EXPECT_TRUE(p.encoded.is_finished());

  std::lock_guard lock(accumulator->mutex);
  const auto& acc = accumulator->value;
  ASSERT_GT(acc.buffers, 10u);
  EXPECT_EQ(acc.stamps.size(), acc.buffers);
  // Presentation times follow the sample clock: each buffer starts where the last ended (or
  // later, across a gap in the stream).
  for (std::size_t i = 1; i < acc.stamps.size(); ++i) {
    const double expected = acc.stamps[i - 1].pts + acc.stamps[i - 1].frames / 48000.0;
    EXPECT_GE(acc.stamps[i].pts, expected - 1e-6) << i;
    // Arrival times are wall-clock readings, unlike the presentation times above; this bounds how
    // long delivery may stall between two buffers.
    EXPECT_LE(acc.stamps[i].arrival - acc.stamps[i - 1].arrival, 5s);
  }
  // Small fragments: no buffer anywhere near the null sink's two-second lumps.
  std::uint64_t largest = 0;
  // The limit is 24000 frames, half a second, whereas a two-second lump would be 96000.
  for (const auto& s : acc.stamps) largest = std::max(largest, s.frames);
  EXPECT_LT(largest, 48000u / 2);
}

}  // namespace
}  // namespace murlowen::capture::system_audio
