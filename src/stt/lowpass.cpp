#include "stt/lowpass.hpp"

#include <cmath>
#include <numbers>

namespace murlowen::stt::lowpass {
namespace {

constexpr double kRate = 48000.0;
// Centre of the transition band; with this length and window the band runs from about 6.3 kHz
// (pass) to 8 kHz (stop, better than 70 dB down).
constexpr double kCutoffHz = 7150.0;
constexpr double kKaiserBeta = 7.0;

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Eight running sums instead of one: independent additions the compiler can keep in flight (and
// in vector registers), where a single sum would wait on each addition in turn.
float sum_products(const std::array<float, kPaddedTaps>& h, const float* window) {
  float acc[8] = {};
  for (std::size_t k = 0; k < kPaddedTaps; k += 8) {
    for (std::size_t lane = 0; lane < 8; ++lane) acc[lane] += h[k + lane] * window[k + lane];
  }
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

std::array<float, kPaddedTaps> design() {
  std::array<double, kTaps> h{};
  const double fc = kCutoffHz / kRate;  // cycles per sample
  const double middle = static_cast<double>(kDelaySamples);
  double sum = 0.0;
  for (std::size_t n = 0; n < kTaps; ++n) {
    const double t = static_cast<double>(n) - middle;
    const double sinc =
        t == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
    const double r = t / middle;
    const double window = bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / bessel_i0(kKaiserBeta);
    h[n] = sinc * window;
    sum += h[n];
  }
  std::array<float, kPaddedTaps> padded{};
  for (std::size_t n = 0; n < kTaps; ++n) padded[n + 1] = static_cast<float>(h[n] / sum);
  // Rounded to floats the taps no longer sum to exactly 1: put the difference on the centre tap,
  // so a steady level comes out exactly as it went in (summed as filter_at sums).
  for (int round = 0; round < 4; ++round) {
    const std::array<float, kPaddedTaps> ones = [] {
      std::array<float, kPaddedTaps> a;
      a.fill(1.0f);
      return a;
    }();
    const float gain = sum_products(padded, ones.data());
    if (gain == 1.0f) break;
    padded[kDelaySamples + 1] += 1.0f - gain;
  }
  return padded;
}

}  // namespace

const std::array<float, kPaddedTaps>& taps() {
  static const std::array<float, kPaddedTaps> table = design();
  return table;
}

float filter_at(const float* window) {
  return sum_products(taps(), window);
}

}  // namespace murlowen::stt::lowpass
