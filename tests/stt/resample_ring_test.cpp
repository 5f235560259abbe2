/*
 * Pins the audio path from 48 kHz stereo floats to 16 kHz mono frames of 16-bit samples, and the
 * ring that holds recent frames. A Resampler carries state from one push to the next, so several
 * tests cut the same audio into different blocks and expect the same bytes. The tone tests compare
 * the output with a computed sine or measure its level, and skip the first 2 * kLag samples, where
 * the filter is still settling. The ring tests put a number into each frame to see which ones were
 * evicted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "stt/lowpass.hpp"
#include "stt/resample.hpp"
#include "stt/ring.hpp"
#include "support/audio_server.hpp"

namespace murlowen::stt {
namespace {

using resample::Resampler;

// The filter's history held besides unconsumed input, and its lag in output samples.
constexpr std::size_t kHistory = lowpass::kPaddedTaps - 1;
// The filter delay counts 48 kHz samples, three for each output sample, hence the division. Output
// sample n is therefore compared with the ideal tone at n - kLag.
constexpr std::size_t kLag = lowpass::kDelaySamples / 3;

// Gives interleaved left and right samples at a constant level, so the result has twice as many
// floats as frames.
std::vector<float> stereo(std::size_t frames, float left, float right) {
  std::vector<float> out;
  out.reserve(frames * 2);
  for (std::size_t k = 0; k < frames; ++k) {
    out.push_back(left);
    out.push_back(right);
  }
  return out;
}

// Bytes are stored low first: 0x01, 0x80 reads as 0x8001, which is -32767 once signed. k counts
// samples, not bytes, and is not checked against the frame's size.
std::int16_t sample_at(const Frame& frame, std::size_t k) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(frame[2 * k] | (frame[2 * k + 1] << 8)));
}

TEST(Resampler, ShortBlocksChangeNothing) {
  Resampler r;
  // The state is compared with a copy and not with emptiness, because mono may hold filter history
  // before any input.
  const auto before = r.mono();
  const double pos = r.pos();
  EXPECT_TRUE(r.push({}).empty());
  // The lone float must not wait for a partner. If it did, the next push would form the pairs
  // (0.25, 0.5) and (0.25, 0.9), and mono would end in 0.575 instead of 0.375.
  const float one[] = {0.25f};
  EXPECT_TRUE(r.push(one).empty());
  EXPECT_EQ(r.mono(), before);
  EXPECT_TRUE(r.out().empty());
  EXPECT_EQ(r.pos(), pos);

  // Three floats: one pair is downmixed, the odd float ignored; the filter gives the first
  // output sample at once.
  const float three[] = {0.5f, 0.25f, 0.9f};
  // The single output sample stays in out() until 1,920 of them fill a frame, so push still
  // returns nothing.
  EXPECT_TRUE(r.push(three).empty());
  EXPECT_FLOAT_EQ(r.mono().back(), 0.375f);
  EXPECT_EQ(r.out().size(), 1u);
}

TEST(Resampler, OneFramePer120msWhateverTheBlocking) {
  std::vector<float> audio;
  // 5,760 stereo pairs at 48 kHz last 120 ms. A third as many samples, 1,920 of two bytes each,
  // fill one frame of 3,840 bytes exactly.
  for (std::size_t k = 0; k < 5760; ++k) {
    const float v = std::sin(static_cast<float>(k) * 0.01f) * 0.7f;
    audio.push_back(v);
    // The right channel is half the left and inverted, so the mono mix is v * 0.25, which neither
    // channel alone would give.
    audio.push_back(-v * 0.5f);
  }
  Resampler whole;
  const auto one_block = whole.push(audio);
  ASSERT_EQ(one_block.size(), 1u);
  ASSERT_EQ(one_block[0].size(), kFrameBytes);

  Resampler pieces;
  std::vector<Frame> got;
  // Each block of 960 floats is 480 pairs and yields 160 output samples. Eleven blocks reach
  // 1,760, and the twelfth completes the frame at 1,920.
  for (int b = 0; b < 12; ++b) {
    const std::span<const float> block(audio.data() + b * 960, 960);
    auto frames = pieces.push(block);
    if (b < 11) {
      EXPECT_TRUE(frames.empty()) << "block " << b;
    }
    for (auto& f : frames) got.push_back(std::move(f));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], one_block[0]);
}

TEST(Resampler, ArbitraryBlockLengthsGiveTheSameBytes) {
  std::vector<float> audio;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  // Three seconds of stereo noise: 144,000 pairs become 48,000 output samples, which is 25 frames
  // with nothing left over.
  for (std::size_t k = 0; k < 48000 * 3 * 2; ++k) audio.push_back(level(rng));

  Resampler reference;
  const auto expected = reference.push(audio);
  ASSERT_EQ(expected.size(), 25u);  // 48,000 outputs per second, 1,920 per frame

  // The limits count stereo pairs. Lengths that are not multiples of three make the decimation
  // step start at a different point in each block, so its phase has to survive from push to push.
  for (const std::size_t max_block : {1u, 2u, 7u, 480u, 1001u, 9600u}) {
    Resampler r;
    std::vector<Frame> got;
    std::uniform_int_distribution<std::size_t> length(1, max_block);
    std::size_t at = 0;
    while (at < audio.size()) {
      // Whole stereo pairs, as capture delivers them.
      const std::size_t n = std::min(audio.size() - at, length(rng) * 2);
      for (auto& f : r.push({audio.data() + at, n})) got.push_back(std::move(f));
      // Only the filter's history stays behind.
      EXPECT_LE(r.mono().size(), kHistory);
      // The position stays small however much audio has passed, so it has to be counted from the
      // start of the samples still held, not from the start of the stream.
      EXPECT_LT(r.pos(), static_cast<double>(kHistory + 3));
      at += n;
    }
    EXPECT_EQ(got, expected) << "blocks up to " << max_block;
  }
}

TEST(Resampler, SampleConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float left, right;
    std::int16_t expected;
    std::uint8_t lo, hi;
  };
  // The scale is 32,767 in both directions and fractions are cut toward zero: 0.5 gives 16,383.5
  // and becomes 16383. So -1.0 ends at -32767, while -2.0 is clamped to -32768. Opposite channels
  // cancel in the mix, and NaN comes out as silence.
  const Case cases[] = {
      {1.0f, 1.0f, 32767, 0xFF, 0x7F}, {-1.0f, -1.0f, -32767, 0x01, 0x80},
      {2.0f, 2.0f, 32767, 0xFF, 0x7F}, {-2.0f, -2.0f, -32768, 0x00, 0x80},
      {0.5f, 0.5f, 16383, 0xFF, 0x3F}, {-0.5f, -0.5f, -16383, 0x01, 0xC0},
      {1.0f, -1.0f, 0, 0x00, 0x00},    {nan, 0.0f, 0, 0x00, 0x00},
      {inf, inf, 0, 0x00, 0x00},       {0.0f, 0.0f, 0, 0x00, 0x00},
  };
  for (const auto& c : cases) {
    // Infinite input is expected to give 0 only after the filter; the bare conversion is not held
    // to that value.
    if (!std::isinf(c.left)) {
      EXPECT_EQ(resample::to_s16((c.left + c.right) * 0.5f), c.expected)
          << c.left << "/" << c.right;
    }
    // A steady level comes through the filter unchanged once its history is filled.
    Resampler r;
    // Two frames' worth of audio: the first frame takes up the filter's start, and the second must
    // be steady from its first sample to its last.
    const auto frames = r.push(stereo(2 * 5760, c.left, c.right));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(sample_at(frames[1], 0), c.expected) << c.left << "/" << c.right;
    EXPECT_EQ(frames[1][0], c.lo);
    EXPECT_EQ(frames[1][1], c.hi);
    EXPECT_EQ(sample_at(frames[1], 1919), c.expected);
  }
}

// A 1 kHz tone at 48 kHz becomes the same tone at 16 kHz, at the same level, late by the filter's
// delay, without a seam where blocks meet.
TEST(Resampler, SineKeepsFrequencyAndLevel) {
  constexpr double kAmplitude = 0.5;
  std::vector<float> audio;
  for (std::size_t k = 0; k < 48000; ++k) {
    const auto v =
        static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * 1000.0 * k / 48000));
    audio.push_back(v);
    audio.push_back(v);
  }
  Resampler r;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at < audio.size(); at += 2 * 441) {  // 441-sample blocks do not divide 3
    const std::size_t n = std::min<std::size_t>(2 * 441, audio.size() - at);
    for (auto& f : r.push({audio.data() + at, n})) frames.push_back(std::move(f));
  }
  // 16,000 output samples fill eight frames of 1,920, or 15,360 samples. The last 640 stay inside
  // the resampler.
  ASSERT_EQ(frames.size(), 8u);
  double energy = 0;
  std::size_t crossings = 0;
  std::int16_t previous = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t k = 0; k < kFrameSamples; ++k) {
      const std::size_t n = f * kFrameSamples + k;
      const std::int16_t got = sample_at(frames[f], k);
      if (n < 2 * kLag) continue;  // the filter settling on the tone's start
      const double expected =
          32767.0 * kAmplitude * std::sin(2 * std::numbers::pi * 1000.0 * (n - kLag) / 16000.0);
      // Cutting to a whole number can take off almost one step by itself, so the tolerance has to
      // be above 1.
      ASSERT_NEAR(got, expected, 1.5) << "sample " << n;
      energy += static_cast<double>(got) * got;
      // At n == 2 * kLag previous still has its initial 0, so that sample only sets it and is not
      // counted as a crossing.
      if (n > 2 * kLag && (previous < 0) != (got < 0)) ++crossings;
      previous = got;
    }
  }
  const double settled = 8.0 * kFrameSamples - 2.0 * kLag;
  const double rms = std::sqrt(energy / settled);
  // The RMS of a sine is its amplitude divided by the square root of two, here about 11,585.
  EXPECT_NEAR(rms, 32767.0 * kAmplitude / std::sqrt(2.0), 5.0);
  // A 1 kHz tone crosses zero twice per period: 2,000 times a second.
  EXPECT_NEAR(static_cast<double>(crossings), 2000.0 * settled / 16000.0, 4.0);
}

TEST(Resampler, FullScaleClipsWithoutWrapping) {
  std::vector<float> audio;
  for (std::size_t k = 0; k < 5760; ++k) {
    const auto v = static_cast<float>(1.5 * std::sin(2 * std::numbers::pi * 1000.0 * k / 48000));
    audio.push_back(v);
    audio.push_back(v);
  }
  Resampler r;
  const auto frames = r.push(audio);
  ASSERT_EQ(frames.size(), 1u);
  int at_max = 0, at_min = 0;
  for (std::size_t k = 2 * kLag; k < kFrameSamples; ++k) {
    const double ideal =
        1.5 * 32767.0 * std::sin(2 * std::numbers::pi * 1000.0 * (k - kLag) / 16000.0);
    const std::int16_t got = sample_at(frames[0], k);
    // Where the ideal curve leaves the 16-bit range, the output must sit exactly on the limit. A
    // conversion that wrapped would jump to the opposite sign at these peaks.
    if (ideal >= 32767.0) {
      EXPECT_EQ(got, 32767) << k;
      ++at_max;
    } else if (ideal <= -32768.0) {
      EXPECT_EQ(got, -32768) << k;
      ++at_min;
    } else {
      EXPECT_NEAR(got, ideal, 3.0) << k;  // within the filter's passband ripple
    }
  }
  // Both limits must really have been reached, or the exact checks above would have tested
  // nothing.
  EXPECT_GT(at_max, 0);
  EXPECT_GT(at_min, 0);
}

// What the filter does to tones: speech-band tones keep their level, tones between 8 and 24 kHz,
// which decimation would fold into the speech band, are all but gone.
TEST(Resampler, LowPassesBeforeDecimating) {
  // Below one 16-bit step the output is exactly silent.
  constexpr double kGone = -std::numeric_limits<double>::infinity();
  struct Case {
    double hz;        // played at 48 kHz
    double heard_hz;  // where it lands at 16 kHz
    double min_db, max_db;
  };
  // A tone above 8 kHz lands at its distance from 16 kHz: 10,000 Hz at 6,000 and 23,000 Hz at
  // 7,000. The level is measured there, and -60 dB means a thousandth of the amplitude played.
  const Case cases[] = {
      {1000.0, 1000.0, -0.1, 0.1},     {4000.0, 4000.0, -0.1, 0.1},
      {5500.0, 5500.0, -0.5, 0.1},     {8200.0, 7800.0, kGone, -60.0},
      {10000.0, 6000.0, kGone, -60.0}, {15000.0, 1000.0, kGone, -60.0},
      {20000.0, 4000.0, kGone, -60.0}, {23000.0, 7000.0, kGone, -60.0},
  };
  constexpr double kAmplitude = 0.5;
  for (const auto& c : cases) {
    std::vector<float> audio;
    for (std::size_t k = 0; k < 48000; ++k) {
      const auto v =
          static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * c.hz * k / 48000.0));
      audio.push_back(v);
      audio.push_back(v);
    }
    Resampler r;
    std::vector<float> heard;
    for (std::size_t at = 0; at < audio.size(); at += 960) {
      for (const auto& frame : r.push({audio.data() + at, 960})) {
        for (std::size_t k = 0; k < kFrameSamples; ++k)
          heard.push_back(sample_at(frame, k) / 32767.0f);
      }
    }
    // Checked before the span is built, because with too few samples the unsigned subtraction of 2
    // * kLag would wrap to a huge length.
    ASSERT_GE(heard.size(), 8 * kFrameSamples);
    const std::span<const float> settled(heard.data() + 2 * kLag, heard.size() - 2 * kLag);
    const double db =
        20.0 * std::log10(testing::tone_amplitude(settled, c.heard_hz, 16000.0) / kAmplitude);
    EXPECT_GE(db, c.min_db) << c.hz << " Hz";
    EXPECT_LE(db, c.max_db) << c.hz << " Hz";
  }
}

// The number goes into the first two bytes, low byte first, so frames differ up to 65,535. size
// must be at least 2.
Frame numbered_frame(std::size_t n, std::size_t size = kFrameBytes) {
  Frame f(size, 0);
  f[0] = static_cast<std::uint8_t>(n & 0xFF);
  f[1] = static_cast<std::uint8_t>(n >> 8);
  return f;
}

TEST(AudioRing, HoldsThirtySecondsAndEvictsTheOldest) {
  ring::AudioRing ring(ring::kSessionRingBytes);
  for (std::size_t n = 0; n < 250; ++n) ring.push(numbered_frame(n));
  EXPECT_EQ(ring.chunk_count(), 250u);
  EXPECT_EQ(ring.total_bytes(), 960'000u);
  // 250 frames of 3,840 bytes fill the ring exactly, and reaching the limit evicts nothing: frame
  // 0 is still there.
  EXPECT_EQ(ring.snapshot().front(), numbered_frame(0));

  ring.push(numbered_frame(250));
  EXPECT_EQ(ring.chunk_count(), 250u);
  EXPECT_EQ(ring.total_bytes(), 960'000u);
  const auto held = ring.snapshot();
  EXPECT_EQ(held.front(), numbered_frame(1));
  EXPECT_EQ(held.back(), numbered_frame(250));
  EXPECT_EQ(ring.snapshot(), held);  // reading leaves the ring as it was
}

// A chunk above the limit is neither refused nor cut. The next push makes the total 1,003,840
// bytes, so the big chunk is evicted and only the new frame's 3,840 bytes remain.
TEST(AudioRing, OversizedChunkIsKeptAloneUntilTheNextPush) {
  ring::AudioRing ring(ring::kSessionRingBytes);
  ring.push(Frame(1'000'000, 1));
  EXPECT_EQ(ring.chunk_count(), 1u);
  EXPECT_EQ(ring.total_bytes(), 1'000'000u);
  ring.push(numbered_frame(9));
  EXPECT_EQ(ring.chunk_count(), 1u);
  EXPECT_EQ(ring.total_bytes(), kFrameBytes);
  EXPECT_EQ(ring.snapshot().front(), numbered_frame(9));
}

}  // namespace
}  // namespace murlowen::stt
