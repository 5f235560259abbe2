/*
 * Reads version text by cutting it from the right and ranks two results. Build metadata goes at
 * the first plus, the pre-release at the first dash, and exactly three numbers must remain. The
 * comparison uses the parsed numbers first and the pre-release identifiers after them, and relies
 * on the parser having refused leading zeros.
 */
#include "shell/plugins/updater/version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

namespace murlowen::shell::plugins::updater {
namespace {

bool all_digits(std::string_view s) {
  // `all_of` is true for an empty range, so emptiness is tested apart.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number beyond 64 bits, such as 18446744073709551616, is refused here instead of wrapping.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Empty pieces are kept so that callers can refuse them: "1..2" gives "1", "" and "2". The views
// point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, more digits mean a larger number, so 9 ranks below 10 although its
    // text sorts after it. Comparing text also spares a conversion that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank lower
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  Version v;
  v.text = std::string(text);

  std::string_view core = text;
  // The plus is handled before the dash because metadata may hold dashes: `1.2.3+a-b` has no
  // pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto part : split(core.substr(plus + 1), '.')) {
      if (!identifier_ok(part)) return std::nullopt;
    }
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto part : split(core.substr(dash + 1), '.')) {
      // `rc.01` is refused, while `rc.0` and `rc.0a` pass; metadata may have leading zeros.
      if (!identifier_ok(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
      v.pre_release.emplace_back(part);
    }
    core = core.substr(0, dash);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  const auto major = number(numbers[0]);
  const auto minor = number(numbers[1]);
  const auto patch = number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const Version& a, const Version& b) {
  const auto three = [](const Version& v) { return std::tie(v.major, v.minor, v.patch); };
  if (three(a) != three(b)) return three(a) < three(b) ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The first difference decides: `rc.2` ranks below `rc.10`.
    if (const int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // When one list begins with the whole of the other, the longer ranks higher: `alpha` is below
  // `alpha.1`.
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace murlowen::shell::plugins::updater
