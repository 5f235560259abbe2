#pragma once
#include <cmath>
#include <span>

namespace murlowen::capture {

// Largest absolute sample value; 0 for none. Values that are not numbers are ignored.
inline float peak_magnitude(std::span<const float> samples) {
  float peak = 0.0f;
  for (const float s : samples) peak = std::fmax(peak, std::fabs(s));
  return peak;
}

}  // namespace murlowen::capture
