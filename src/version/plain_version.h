// Plain release versions, MAJOR.MINOR.PATCH, as the build carries its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace telvo::version {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH": three decimal numbers without leading zeros
// (a lone "0" is fine). None for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace telvo::version
