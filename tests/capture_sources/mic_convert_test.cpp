// The platform input's delivery callback (downmix, linear resampling with the held-back last
// sample, 16-bit scaling) and the voiced-frame count of dictation's microphone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include "capture/mic_convert.hpp"
#include "capture/voice_activity.hpp"

namespace murlowen::capture {
namespace {

using mic::InputConverter;
using Block = std::vector<float>;

// A converter whose blocks land in a channel; mono() reads back the left channel of all blocks.
struct Fixture {
  // Without transcription the second sender dies with this constructor, so `copies` stays empty.
  // The converter shares `stop`, which lets a test raise the flag from outside.
  explicit Fixture(std::uint32_t rate, std::uint16_t channels = 1, bool with_transcription = false)
      : stop(std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = util::channel<Block>();
    auto [ttx, trx] = util::channel<Block>();
    blocks = std::move(rx);
    copies = std::move(trx);
    std::optional<util::Sender<Block>> transcription;
    if (with_transcription) transcription = std::move(ttx);
    converter.emplace(std::move(tx), std::move(transcription), stop, channels, rate, "[test]");
  }

  // Takes what is queued and never waits, which is enough here because the tests call the
  // converter on their own thread.
  std::vector<Block> take(util::Receiver<Block>& from) {
    std::vector<Block> out;
    while (auto b = from.try_recv()) out.push_back(std::move(*b));
    return out;
  }
  // Empties the queue, so each call returns only the samples emitted since the previous one.
  std::vector<float> mono() {
    std::vector<float> out;
    for (const auto& block : take(blocks)) {
      // Blocks are interleaved stereo; an odd length would break the pairing and make the read of
      // `i + 1` run past the end.
      EXPECT_EQ(block.size() % 2, 0u);
      for (std::size_t i = 0; i < block.size(); i += 2) {
        EXPECT_EQ(block[i], block[i + 1]) << "left and right differ at " << i;
        out.push_back(block[i]);
      }
    }
    return out;
  }

  std::shared_ptr<std::atomic<bool>> stop;
  util::Receiver<Block> blocks;
  util::Receiver<Block> copies;
  // Optional because it can only be built in the constructor body, once the channels exist.
  std::optional<InputConverter> converter;
};

// With `from` at 0 each sample equals its own index, so an interpolated output directly shows the
// input position it was read from.
std::vector<float> ramp(std::size_t n, float from = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(MicConvert, At48kHzEachDeliveryHoldsBackItsLastSample) {
  Fixture f(48000);
  EXPECT_EQ(f.converter->step(), 1.0);
  f.converter->deliver(ramp(4, 1.0f));
  // Sample 4 has no successor yet, so it waits. The next delivery makes the buffer 4, 5, 6, which
  // releases 4 and 5 and holds back 6.
  EXPECT_EQ(f.mono(), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(f.converter->buffered(), 1u);
  f.converter->deliver(ramp(2, 5.0f));
  EXPECT_EQ(f.mono(), (std::vector<float>{4, 5}));
  EXPECT_EQ(f.converter->buffered(), 1u);
  // The position is relative to the held-back sample, so it returns to 0 at this rate instead of
  // growing with the stream.
  EXPECT_EQ(f.converter->position(), 0.0);
}

// Output sample k of a ramp input is the ramp at k × step; the count is every k whose
// position still has a successor sample.
struct RateCase {
  std::uint32_t rate;
  // Input samples advanced per output sample, the input rate over 48000: 44100 / 48000 = 0.91875.
  double step;
  std::size_t input;
  std::size_t expected_output;
};

class MicConvertRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(MicConvertRate, InterpolatesLinearlyAtTheRateStep) {
  const auto c = GetParam();
  Fixture f(c.rate);
  EXPECT_DOUBLE_EQ(f.converter->step(), c.step);
  f.converter->deliver(ramp(c.input));
  const auto out = f.mono();
  ASSERT_EQ(out.size(), c.expected_output);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // The tolerance covers rounding, since the outputs are floats and the expected positions are
    // doubles.
    ASSERT_NEAR(out[k], static_cast<double>(k) * c.step, 1e-3) << k;
  }
}

// At 96000 Hz the 11 samples end at index 10. Positions 0, 2, 4, 6 and 8 have a successor and 10
// does not, which leaves five outputs.
INSTANTIATE_TEST_SUITE_P(Rates, MicConvertRate,
                         ::testing::Values(
                             // k × 0.91875 < 440 for k = 0 … 478.
                             RateCase{44100, 0.91875, 441, 479},
                             // About three outputs per input: k / 3 < 99 for k = 0 … 296, and
                             // 297 added thirds stay just below 99 in double precision.
                             RateCase{16000, 1.0 / 3.0, 100, 298}, RateCase{96000, 2.0, 11, 5}));

TEST(MicConvert, SplitDeliveriesGiveTheSameSamplesAsOne) {
  const auto input = ramp(2000);
  Fixture whole(44100);
  whole.converter->deliver(input);
  const auto expected = whole.mono();

  Fixture split(44100);
  std::vector<float> got;
  std::size_t at = 0;
  // The sizes add up to the 2000 input samples. They start with a single sample, which can emit
  // nothing alone, and put another single one between large blocks, so both the held-back sample
  // and the fractional position must carry over.
  for (const std::size_t size : {1u, 2u, 7u, 300u, 1u, 512u, 1177u}) {
    split.converter->deliver(std::span(input).subspan(at, size));
    at += size;
    const auto part = split.mono();
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(at, input.size());
  ASSERT_EQ(got.size(), expected.size());
  // Compared with a tolerance because the position may round differently when the input is split.
  for (std::size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], expected[k], 1e-3) << k;
}

TEST(MicConvert, AveragesEveryChannelOfWholeFramesOnly) {
  Fixture f(48000, 3);
  // Three whole frames and one stray sample, which is ignored.
  f.converter->deliver(
      std::vector<float>{0.3f, 0.6f, 0.9f, 0.0f, 0.0f, 0.3f, -0.3f, -0.6f, -0.9f, 1.0f});
  // The frames average to 0.6, 0.1 and -0.6. At step 1 the first two are emitted and the last is
  // held for its successor.
  EXPECT_EQ(f.converter->buffered(), 1u);  // -0.6 waits
  const auto out = f.mono();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.6f);
  EXPECT_FLOAT_EQ(out[1], 0.1f);
}

TEST(MicConvert, SixteenBitSamplesAreScaledBy32767) {
  EXPECT_EQ(mic::i16_to_float(32767), 1.0f);
  // The negative range has one more value than the positive one, so the lowest sample lands just
  // below -1, at about -1.00003, and is not clamped.
  EXPECT_LT(mic::i16_to_float(-32768), -1.0f);
  EXPECT_FLOAT_EQ(mic::i16_to_float(-32768), -32768.0f / 32767.0f);
  Fixture f(48000);
  // The closing 0 is only there as the successor that releases 16384; it stays buffered, hence two
  // outputs.
  f.converter->deliver_i16(std::vector<std::int16_t>{-32768, 16384, 0});
  const auto out = f.mono();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], -32768.0f / 32767.0f);
  EXPECT_FLOAT_EQ(out[1], 16384.0f / 32767.0f);
}

TEST(MicConvert, TranscriptionGetsACopyOfEveryBlock) {
  Fixture f(48000, 1, true);
  f.converter->deliver(ramp(5));
  f.converter->deliver(ramp(1));  // emits the held-back sample alone
  const auto copies = f.take(f.copies);
  const auto blocks = f.take(f.blocks);
  ASSERT_EQ(blocks.size(), 2u);
  // Compares block by block, so the copies must match in boundaries and order as well as in
  // samples: four samples first, then one.
  EXPECT_EQ(copies, blocks);
}

TEST(MicConvert, NothingHappensOnceStopped) {
  Fixture f(48000);
  f.stop->store(true);
  f.converter->deliver(ramp(10));
  f.converter->deliver_i16(std::vector<std::int16_t>(10, 1000));
  // The flag has to be checked before a delivery is counted or buffered, for both the float and
  // the 16-bit entry.
  EXPECT_EQ(f.converter->deliveries(), 0u);
  EXPECT_EQ(f.converter->buffered(), 0u);
  EXPECT_TRUE(f.mono().empty());
}

TEST(MicConvert, ASingleSampleEmitsNothingUntilItsSuccessorArrives) {
  Fixture f(44100);
  f.converter->deliver(std::vector<float>{0.5f});
  EXPECT_TRUE(f.mono().empty());
  // An empty delivery must neither release nor lose the held-back 0.5, which the next delivery
  // still needs.
  f.converter->deliver(std::vector<float>{});
  EXPECT_TRUE(f.mono().empty());
  f.converter->deliver(std::vector<float>{0.25f});
  // Positions 0 and 0.91875 both lie before the second sample.
  const auto out = f.mono();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 0.5f);
  // A blend of 0.08125 × 0.5 and 0.91875 × 0.25, about 0.2703. The next position, 1.8375, lies
  // past the second sample, so output stops there.
  EXPECT_FLOAT_EQ(out[1], 0.5f - 0.25f * 0.91875f);
  EXPECT_EQ(f.converter->buffered(), 1u);
}

struct VoicedCase {
  const char* name;
  Block block;
  // In stereo frames, half the number of floats in the block.
  std::uint32_t expected;
};

// GoogleTest finds this overload through the type's namespace and prints the name in failures
// instead of the raw bytes.
void PrintTo(const VoicedCase& c, std::ostream* os) {
  *os << c.name;
}

// The 0.001 background is far below the threshold, so `peak` alone decides the result. `size` must
// not be 0, since the middle element is written; the empty case therefore passes a plain
// `Block{}`.
Block with_peak(std::size_t size, float peak) {
  Block b(size, 0.001f);
  b[size / 2] = peak;
  return b;
}

class VoicedFrames : public ::testing::TestWithParam<VoicedCase> {};

// The peak is taken by magnitude and the threshold of 0.02 is inclusive: 0.02 and -0.02 count the
// whole block, 0.0199 counts none of it.
TEST_P(VoicedFrames, CountHalfTheBlockWhenItsPeakReachesTheThreshold) {
  EXPECT_EQ(voiced_frames_of(GetParam().block), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VoicedFrames,
    ::testing::Values(VoicedCase{"AtThreshold", with_peak(2048, 0.02f), 1024},
                      VoicedCase{"JustBelow", with_peak(2048, 0.0199f), 0},
                      VoicedCase{"NegativePeak", with_peak(2048, -0.02f), 1024},
                      VoicedCase{"NotANumberIgnored",
                                 with_peak(2048, std::numeric_limits<float>::quiet_NaN()), 0},
                      VoicedCase{"LoudBesideNotANumber",
                                 [] {
                                   auto b = with_peak(8, 0.5f);
                                   // Placed before the peak at index 4, so a running maximum that
                                   // let the NaN in could miss the loud sample after it.
                                   b[0] = std::numeric_limits<float>::quiet_NaN();
                                   return b;
                                 }(),
                                 4},
                      VoicedCase{"Empty", Block{}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoicedFrames, TheThreadAddsEveryLoudBlockUntilTheChannelCloses) {
  auto voiced = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto [tx, rx] = util::channel<Block>();
  // The thread gets its own copy of the shared pointer, so the counter stays alive for both sides.
  std::thread counter(count_voiced_blocks, std::move(rx), voiced);
  tx.send(with_peak(2048, 0.5f));
  tx.send(with_peak(2048, 0.01f));
  tx.send(with_peak(8000, 0.03f));
  // Closing the channel is what ends the thread; without it the join below would wait forever.
  // Blocks already queued are still counted.
  tx.reset();
  counter.join();
  // The 0.01 block adds nothing, and the others add half their size, 1024 and 4000. Reading after
  // the join guarantees the final total.
  EXPECT_EQ(voiced->load(), 1024u + 4000u);
}

}  // namespace
}  // namespace murlowen::capture
