/*
 * Turns a rate into text without exponents or locale, handling NaN and infinities first.
 */
#include "rate_text.hpp"

#include <charconv>
#include <cmath>

namespace murlowen::mic {

std::string rate_text(double rate) {
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
  // Ample for fixed notation: the largest double has 309 digits.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace murlowen::mic
