#pragma once
// Test helpers: read what an Ogg Opus file really holds (pages, packets, granules) with libogg,
// decode it with libopusfile, and make known signals.
#include <ogg/ogg.h>
#include <opus/opusfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace murlowen::testing {

struct OggPageInfo {
  std::uint32_t serial = 0;
  std::int64_t granule = 0;
  bool bos = false;
  bool eos = false;
  int packets_completed = 0;
  std::size_t bytes = 0;  // header and body
};

struct OggPacketInfo {
  std::vector<std::uint8_t> data;
  std::int64_t granule = -1;  // set only on the last packet completed on a page
  bool eos = false;
};

struct OggFileInfo {
  std::vector<OggPageInfo> pages;
  std::vector<OggPacketInfo> packets;
  bool damaged = false;  // stray bytes or a gap
};

inline OggFileInfo inspect_ogg(const std::filesystem::path& path) {
  OggFileInfo info;
  std::ifstream in(path, std::ios::binary);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state stream;
  bool stream_ready = false;
  for (;;) {
    ogg_page page;
    const int got = ogg_sync_pageout(&sync, &page);
    if (got < 0) {
      info.damaged = true;
      continue;
    }
    if (got == 0) {
      char* buffer = ogg_sync_buffer(&sync, 4096);
      in.read(buffer, 4096);
      if (in.gcount() <= 0) break;
      ogg_sync_wrote(&sync, static_cast<long>(in.gcount()));
      continue;
    }
    OggPageInfo p;
    p.serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    p.granule = ogg_page_granulepos(&page);
    p.bos = ogg_page_bos(&page) != 0;
    p.eos = ogg_page_eos(&page) != 0;
    p.packets_completed = ogg_page_packets(&page);
    p.bytes = static_cast<std::size_t>(page.header_len + page.body_len);
    info.pages.push_back(p);
    if (!stream_ready) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) {
      info.damaged = true;
      continue;
    }
    ogg_packet packet;
    int out;
    while ((out = ogg_stream_packetout(&stream, &packet)) != 0) {
      if (out < 0) {
        info.damaged = true;
        continue;
      }
      OggPacketInfo pk;
      pk.data.assign(packet.packet, packet.packet + packet.bytes);
      pk.granule = packet.granulepos;
      pk.eos = packet.e_o_s != 0;
      info.packets.push_back(std::move(pk));
    }
  }
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return info;
}

// What opusinfo (opus-tools), the reference checker of Ogg Opus files, finds wrong with `path`:
// its warning and error lines, none for a file every tool accepts. It exits 0 whatever it finds.
inline std::vector<std::string> opusinfo_complaints(const std::filesystem::path& path) {
  ChildOptions options;
  options.args = {path.string()};
  options.pipe_stdin = false;
  std::string out;
  std::string err;
  const int status = run_program("/usr/bin/opusinfo", options, "", &out, &err);
  std::vector<std::string> complaints;
  if (status != 0) complaints.push_back("opusinfo exited with status " + std::to_string(status));
  std::istringstream lines(out + err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos) {
      complaints.push_back(line);
    }
  }
  return complaints;
}

struct DecodedOpus {
  bool ok = false;
  int error = 0;
  std::int64_t pcm_total = -1;  // samples per channel from the granule positions
  int channels = 0;
  int pre_skip = -1;
  std::uint32_t input_rate = 0;
  int links = 0;
  std::string vendor;
  std::vector<float> pcm;  // interleaved stereo as decoded
};

inline DecodedOpus decode_opus(const std::filesystem::path& path) {
  DecodedOpus out;
  OggOpusFile* file = op_open_file(path.c_str(), &out.error);
  if (file == nullptr) return out;
  out.pcm_total = op_pcm_total(file, -1);
  out.links = op_link_count(file);
  const OpusHead* head = op_head(file, 0);
  out.channels = head->channel_count;
  out.pre_skip = static_cast<int>(head->pre_skip);
  out.input_rate = head->input_sample_rate;
  const OpusTags* tags = op_tags(file, 0);
  if (tags != nullptr && tags->vendor != nullptr) out.vendor = tags->vendor;
  std::vector<float> buffer(5760 * 2);
  for (;;) {
    const int n = op_read_float_stereo(file, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) {
      out.error = n;
      op_free(file);
      return out;
    }
    if (n == 0) break;
    out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + 2 * n);
  }
  op_free(file);
  out.ok = true;
  return out;
}

// A stereo test tone: left and right at different frequencies so a channel swap shows.
inline std::vector<float> stereo_tone(std::size_t frames, std::size_t start_frame = 0,
                                      float amplitude = 0.5f) {
  std::vector<float> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(start_frame + i) / 48000.0;
    out[2 * i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t));
    out[2 * i + 1] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 660.0 * t));
  }
  return out;
}

// The best normalised correlation of one channel of `decoded` with `reference` over lags
// 0..max_lag frames (the codec delays its output by a few hundred samples).
inline double best_correlation(const std::vector<float>& reference,
                               const std::vector<float>& decoded, int channel,
                               std::size_t max_lag = 1200) {
  const std::size_t frames = std::min(reference.size(), decoded.size()) / 2;
  if (frames <= max_lag + 4800) return 0.0;
  const std::size_t length = frames - max_lag - 2400;
  double best = -1.0;
  for (std::size_t lag = 0; lag <= max_lag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 2400; i < 2400 + length; i += 3) {
      const double x = reference[2 * i + channel];
      const double y = decoded[2 * (i + lag) + channel];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

}  // namespace murlowen::testing
