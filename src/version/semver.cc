/*
 * Parses, orders and prints Semantic Versioning versions. parse_version reads the text from the
 * right: build metadata after the first "+", then the pre-release after the first "-" of what is
 * left, then the three core numbers. compare_versions ranks the core numbers, then the pre-release
 * lists, then the build lists. Both lists go through compare_lists and compare_identifier, which
 * compares numeric identifiers by value through compare_numeric. version_text rebuilds the text
 * from the fields and joins each list with dots.
 */
#include "version/semver.h"

#include <algorithm>
#include <limits>

namespace telvo::version {
namespace {

// Empty text gives false, so an empty identifier never counts as numeric.
bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A core number: digits, no leading zero, fits in 64 bits.
std::optional<std::uint64_t> parse_core_number(std::string_view text) {
  // is_digits runs first, so the loop below sees only digits; "0" passes but "01" fails.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; `pre_release` forbids leading zeros in numeric
// ones.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This catches the empty part left by a leading, trailing or doubled dot; "rc..1" has an empty
    // middle part.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    // Only pre-release numbers are checked for leading zeros; build metadata keeps "007" as
    // written.
    if (pre_release && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::nullopt;
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

// Numbers of any length by value: fewer significant digits is smaller.
int compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view text) {
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
  };
  const std::string_view sa = strip(a);
  const std::string_view sb = strip(b);
  // With the zeros gone, more digits means a larger number, so "100" ranks above "99" by length
  // alone. Equal lengths compare character by character, which for digits is value order. An
  // all-zero text strips to empty, so "000" equals "0".
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  const int by_value = sa.compare(sb);
  return by_value < 0 ? -1 : (by_value > 0 ? 1 : 0);
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool numeric_a = is_digits(a);
  const bool numeric_b = is_digits(b);
  if (numeric_a && numeric_b) {
    // Equal values such as the build identifiers "007" and "7" fall through to the text
    // comparison, so "007" ranks below "7".
    if (const int by_value = compare_numeric(a, b); by_value != 0) return by_value;
  } else if (numeric_a != numeric_b) {
    return numeric_a ? -1 : 1;
  }
  const int by_text = a.compare(b);
  return by_text < 0 ? -1 : (by_text > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // A list that begins the other ranks lower: ["alpha"] below ["alpha", "1"].
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const std::string& identifier : identifiers) {
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    // Build metadata is cut off first, so a "-" inside it, as in "1.0.0+a-b", is not taken as the
    // start of a pre-release.
    text = text.substr(0, plus);
  }
  // The core numbers hold no hyphen, so the first one starts the pre-release; later hyphens stay
  // inside identifiers such as "rc-1".
  const std::size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(hyphen + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, hyphen);
  }
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_core_number(text.substr(0, first));
  const auto minor = parse_core_number(text.substr(first + 1, second - first - 1));
  const auto patch = parse_core_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_versions(const Version& a, const Version& b) {
  if (const int order = compare_numbers(a.major, b.major); order != 0) return order;
  if (const int order = compare_numbers(a.minor, b.minor); order != 0) return order;
  if (const int order = compare_numbers(a.patch, b.patch); order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (const int order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata only breaks a tie, so "1.0.0+a" and "1.0.0+b" compare unequal here even though
  // their precedence is the same.
  return compare_lists(a.build, b.build);
}

std::string version_text(const Version& version) {
  std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += '-' + join(version.pre_release);
  if (!version.build.empty()) text += '+' + join(version.build);
  return text;
}

}  // namespace telvo::version
