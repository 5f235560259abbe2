// Fragments of a record stream into sample buffers on one sample clock, across stream changes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pulse_buffers.hpp"

namespace murlowen::platform::pulse {
namespace {

using namespace std::chrono_literals;
namespace sc = capture::system_audio_source;
using Clock = std::chrono::steady_clock;

// A list that keeps a copy of every plane, valid after the source's memory is gone.
sc::AudioBufferList owned_copy(const sc::AudioBufferList& list) {
  std::vector<std::vector<std::byte>> planes;
  for (const sc::Plane& plane : list) {
    std::vector<std::byte> bytes(plane.size());
    for (std::size_t i = 0; i < plane.size() / sizeof(float); ++i) {
      const float value = plane[i];
      std::memcpy(bytes.data() + i * sizeof(float), &value, sizeof value);
    }
    planes.push_back(std::move(bytes));
  }
  return sc::AudioBufferList(std::move(planes));
}

struct Fixture {
  Clock::time_point now = Clock::time_point(100s);
  std::vector<sc::SampleBuffer> buffers;
  BufferAssembler assembler{48000, 2, [this](sc::SampleBuffer b) { keep(std::move(b)); },
                            [this] { return now; }};

  // A buffer views the fragment only while it is delivered: the test keeps a copy.
  void keep(sc::SampleBuffer b) {
    if (b.audio_buffer_list) b.audio_buffer_list = owned_copy(*b.audio_buffer_list);
    buffers.push_back(std::move(b));
  }

  // `frames` stereo frames of value `v` that end now.
  void fragment(std::size_t frames, float v) {
    std::vector<float> samples(frames * 2, v);
    std::vector<std::byte> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    assembler.add(bytes.data(), bytes.size());
  }
  std::int64_t start_of(std::size_t i) const { return buffers[i].presentation_time.value; }
  std::size_t frames_of(std::size_t i) const {
    return (*buffers[i].audio_buffer_list)[0].size() / sizeof(float);
  }
  float first_sample(std::size_t i) const {
    float v = 0;
    std::memcpy(&v, (*buffers[i].audio_buffer_list)[0].data(), sizeof v);
    return v;
  }
};

TEST(BufferAssembler, SplitsChannelsAndKeepsAnIncompleteFrameForLater) {
  Fixture f;
  const float interleaved[] = {0.5f, -0.5f, 0.25f};
  std::vector<std::byte> bytes(sizeof interleaved);
  std::memcpy(bytes.data(), interleaved, sizeof interleaved);
  f.assembler.add(bytes.data(), bytes.size());
  ASSERT_EQ(f.buffers.size(), 1u);
  EXPECT_EQ(f.frames_of(0), 1u);
  const auto& planes = *f.buffers[0].audio_buffer_list;
  ASSERT_EQ(planes.size(), 2u);
  float right = 0;
  std::memcpy(&right, planes[1].data(), sizeof right);
  EXPECT_EQ(right, -0.5f);
  const float rest = -0.25f;
  f.assembler.add(reinterpret_cast<const std::byte*>(&rest), sizeof rest);
  ASSERT_EQ(f.buffers.size(), 2u);
  EXPECT_EQ(f.first_sample(1), 0.25f);
  EXPECT_EQ(f.buffers[1].presentation_time.timescale, 48000);
  EXPECT_EQ(f.start_of(1), f.start_of(0) + 1);
}

// Moving to another output or reconnecting: the time without a stream becomes silence, so every
// buffer starts where the one before ended and the recording keeps the meeting's length.
TEST(BufferAssembler, TimeWithoutAStreamIsFilledWithSilence) {
  struct Case {
    std::chrono::milliseconds away;
    std::size_t silent_frames;
  };
  const Case cases[] = {{0ms, 0}, {10ms, 480}, {250ms, 12000}, {2500ms, 120000}};
  for (const auto& c : cases) {
    Fixture f;
    f.fragment(960, 0.5f);  // 20 ms, ending now
    f.now += 20ms;
    f.fragment(960, 0.5f);
    f.assembler.restart();
    f.now += c.away + 20ms;
    f.fragment(960, 0.75f);
    std::uint64_t silent = 0;
    for (std::size_t i = 1; i < f.buffers.size(); ++i) {
      EXPECT_EQ(f.start_of(i), f.start_of(i - 1) + static_cast<std::int64_t>(f.frames_of(i - 1)))
          << c.away.count() << " ms, buffer " << i;
      if (f.first_sample(i) == 0.0f) silent += f.frames_of(i);
      EXPECT_LE(f.frames_of(i), 48000u);
    }
    EXPECT_EQ(silent, c.silent_frames) << c.away.count() << " ms";
    EXPECT_EQ(f.first_sample(f.buffers.size() - 1), 0.75f);
    EXPECT_EQ(f.assembler.position(), 3 * 960 + c.silent_frames);
  }
}

// Without a restart, a late fragment is the server's own pacing, not a gap to fill.
TEST(BufferAssembler, LateFragmentsOfTheSameStreamAreNotPadded) {
  Fixture f;
  f.fragment(960, 0.5f);
  f.now += 500ms;
  f.fragment(960, 0.5f);
  ASSERT_EQ(f.buffers.size(), 2u);
  EXPECT_EQ(f.start_of(1), f.start_of(0) + 960);
}

}  // namespace
}  // namespace murlowen::platform::pulse
