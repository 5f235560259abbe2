#pragma once
// Speech-like sound for the benchmarks, the way a meeting sounds: voiced syllables (a buzz whose
// pitch glides, shaped by vowel formants, some opened by a breathy consonant) in phrases with
// pauses between them, and two speakers taking turns. Opus codes such sound as speech (SILK or
// hybrid), which costs several times what it codes as music (CELT), and the resampler and the
// echo gate see what they see in use; noise or steady tones would measure other work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace murlowen::bench {

inline constexpr double kSpeechRate = 48000.0;

struct Voice {
  double pitch_hz = 120;  // the speaker's mean fundamental
  double peak = 0.3;      // loudest sample, roughly
};

// Writes speech-like sound into mono 48 kHz samples: phrases of syllables, whose syllables, vowels
// and pauses come from `rng`.
class SpeechWriter {
 public:
  SpeechWriter(Voice voice, std::mt19937& rng) : voice_(voice), rng_(rng) {}

  // One phrase of 3 to 9 syllables starting at sample `at` of `out`; returns where it ended.
  std::size_t phrase(std::vector<float>& out, std::size_t at) {
    const int syllables = pick(3, 9);
    for (int s = 0; s < syllables && at < out.size(); ++s) {
      at = syllable(out, at);
      at += static_cast<std::size_t>(uniform(0.0, 0.04) * kSpeechRate);
    }
    return std::min(at, out.size());
  }

 private:
  struct Vowel {
    double f1, f2, f3;
  };
  static constexpr Vowel kVowels[] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};

  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng_);
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // How strongly a vowel passes frequency `f`: three resonances over a small floor.
  static double formant_gain(const Vowel& v, double f) {
    double gain = 0.03;
    for (const double centre : {v.f1, v.f2, v.f3}) {
      const double off = (f - centre) / 90.0;
      gain += 1.0 / (1.0 + off * off);
    }
    return gain;
  }

  std::size_t syllable(std::vector<float>& out, std::size_t at) {
    // A breathy or hissing consonant first, now and then.
    if (pick(0, 2) == 0) {
      const auto n = static_cast<std::size_t>(uniform(0.03, 0.08) * kSpeechRate);
      std::normal_distribution<float> noise(0.0f, 1.0f);
      float previous = 0;
      for (std::size_t i = 0; i < n && at < out.size(); ++i, ++at) {
        const float white = noise(rng_);
        const auto level = static_cast<float>(
            0.12 * voice_.peak * std::sin(std::numbers::pi * i / static_cast<double>(n)));
        out[at] += level * (white - previous);  // first difference: a hiss, high and bright
        previous = white;
      }
    }
    const Vowel& vowel = kVowels[pick(0, 4)];
    const auto n = static_cast<std::size_t>(uniform(0.12, 0.28) * kSpeechRate);
    const double start_pitch = voice_.pitch_hz * uniform(0.85, 1.15);
    const double end_pitch = start_pitch * uniform(0.9, 1.1);
    const int harmonics = static_cast<int>(5000.0 / start_pitch);
    std::vector<double> amplitude(static_cast<std::size_t>(harmonics) + 1);
    double sum = 0;
    for (int k = 1; k <= harmonics; ++k) {
      amplitude[static_cast<std::size_t>(k)] = formant_gain(vowel, k * start_pitch) / k;
      sum += amplitude[static_cast<std::size_t>(k)];
    }
    const double attack = 0.02 * kSpeechRate, release = 0.04 * kSpeechRate;
    double phase = 0;
    for (std::size_t i = 0; i < n && at < out.size(); ++i, ++at) {
      const double progress = static_cast<double>(i) / static_cast<double>(n);
      phase +=
          2 * std::numbers::pi * (start_pitch + (end_pitch - start_pitch) * progress) / kSpeechRate;
      double v = 0;
      for (int k = 1; k <= harmonics; ++k) {
        v += amplitude[static_cast<std::size_t>(k)] * std::sin(k * phase);
      }
      const double fade_in = std::min(1.0, static_cast<double>(i) / attack);
      const double fade_out = std::min(1.0, static_cast<double>(n - i) / release);
      out[at] += static_cast<float>(voice_.peak * fade_in * fade_out * v / sum * 1.6);
    }
    return at;
  }

  Voice voice_;
  std::mt19937& rng_;
};

// A faint room noise under everything (about -70 dB), so pauses are quiet, not digital zero.
inline void add_room_noise(std::vector<float>& out, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-3e-4f, 3e-4f);
  for (float& s : out) s += noise(rng);
}

// One speaker talking for `seconds`: phrases with pauses of 0.25 to 0.8 s, mono.
inline std::vector<float> speech_like_mono(double seconds, std::uint32_t seed = 7,
                                           Voice voice = {}) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kSpeechRate));
  std::mt19937 rng(seed);
  SpeechWriter writer(voice, rng);
  std::size_t at = 0;
  while (at < out.size()) {
    at = writer.phrase(out, at);
    at += static_cast<std::size_t>(std::uniform_real_distribution<double>(0.25, 0.8)(rng) *
                                   kSpeechRate);
  }
  add_room_noise(out, seed + 1);
  return out;
}

// Left = right = the mono signal, as one voice through the speakers.
inline std::vector<float> to_stereo(const std::vector<float>& mono) {
  std::vector<float> out(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
  return out;
}

// Two speakers taking turns for `seconds`, one track each (mono): a turn is one to three phrases,
// and a track is quiet while the other speaks.
struct Conversation {
  std::vector<float> first, second;
};

inline Conversation conversation(double seconds, Voice first, Voice second,
                                 std::uint32_t seed = 11) {
  const auto n = static_cast<std::size_t>(seconds * kSpeechRate);
  Conversation out{std::vector<float>(n), std::vector<float>(n)};
  std::mt19937 rng(seed);
  SpeechWriter writers[] = {{first, rng}, {second, rng}};
  std::vector<float>* tracks[] = {&out.first, &out.second};
  std::size_t at = 0;
  for (int turn = 0; at < n; ++turn) {
    const int who = turn % 2;
    const int phrases = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int p = 0; p < phrases && at < n; ++p) {
      at = writers[who].phrase(*tracks[who], at);
      at += static_cast<std::size_t>(std::uniform_real_distribution<double>(0.2, 0.5)(rng) *
                                     kSpeechRate);
    }
    at += static_cast<std::size_t>(std::uniform_real_distribution<double>(0.3, 0.7)(rng) *
                                   kSpeechRate);
  }
  add_room_noise(out.first, seed + 1);
  add_room_noise(out.second, seed + 2);
  return out;
}

}  // namespace murlowen::bench
