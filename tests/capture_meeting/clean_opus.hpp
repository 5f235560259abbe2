#pragma once
// What every Ogg Opus file the program writes must be, segments and joined files alike: accepted
// by opusinfo without a word, and as long as the audio it was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/encoding.hpp"
#include "ogg_inspect.hpp"

namespace murlowen::testing {

// One stream of `packets` audio packets, none empty, after both headers alone on their pages; the
// pre-skip the encoder's look-ahead; pages of at most a second; granule positions counting the
// decoded samples and, on the last page (flagged as the end of the stream, with the last audio
// packet on it), the pre-skip plus `samples`; decoded, exactly `samples` samples per channel.
inline void expect_clean_opus(const std::filesystem::path& path, std::uint64_t packets,
                              std::uint64_t samples) {
  namespace encoding = capture::encoding;
  SCOPED_TRACE(path.string());
  EXPECT_EQ(opusinfo_complaints(path), std::vector<std::string>{});
  const auto info = inspect_ogg(path);
  ASSERT_FALSE(info.damaged);
  ASSERT_GE(info.pages.size(), 3u);
  const std::uint16_t pre_skip = encoding::encoder_lookahead();
  EXPECT_GT(pre_skip, 0u);
  std::uint64_t audio = 0;
  for (std::size_t i = 0; i < info.pages.size(); ++i) {
    const auto& page = info.pages[i];
    EXPECT_EQ(page.serial, info.pages.front().serial);
    EXPECT_EQ(page.bos, i == 0);
    EXPECT_EQ(page.eos, i + 1 == info.pages.size());
    if (i < 2) {
      EXPECT_EQ(page.packets_completed, 1) << "page " << i;
      EXPECT_EQ(page.granule, 0) << "page " << i;
      continue;
    }
    EXPECT_LE(static_cast<std::uint64_t>(page.packets_completed), encoding::kWriteThroughPackets)
        << "page " << i;
    audio += static_cast<std::uint64_t>(page.packets_completed);
    const std::uint64_t granule = page.eos ? pre_skip + samples : audio * encoding::kFrameSamples;
    EXPECT_EQ(page.granule, static_cast<std::int64_t>(granule)) << "page " << i;
  }
  ASSERT_EQ(info.packets.size(), packets + 2);
  EXPECT_EQ(info.packets[0].data, encoding::opus_head(pre_skip));
  EXPECT_EQ(std::string(info.packets[1].data.begin(), info.packets[1].data.begin() + 8),
            "OpusTags");
  for (std::size_t k = 2; k < info.packets.size(); ++k) {
    EXPECT_FALSE(info.packets[k].data.empty()) << "packet " << k;
    EXPECT_LE(info.packets[k].data.size(), encoding::kMaxPacketBytes) << "packet " << k;
    EXPECT_EQ(info.packets[k].eos, k + 1 == info.packets.size()) << "packet " << k;
  }

  const auto decoded = decode_opus(path);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.links, 1);
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.input_rate, 48000u);
  EXPECT_EQ(decoded.pre_skip, pre_skip);
  EXPECT_EQ(decoded.pcm_total, static_cast<std::int64_t>(samples));
  EXPECT_EQ(decoded.pcm.size(), samples * encoding::kChannels);
}

}  // namespace murlowen::testing
