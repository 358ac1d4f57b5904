// Semantic Versioning 2.0.0 versions with pre-release and build metadata, and
// the order the updater ranks them in.
//
//   auto offered = parse_version("1.5.0-rc.1+linux");
//   if (offered && compare_versions(*offered, running) > 0) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::version {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-" and after "+"; empty when absent.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  friend bool operator==(const Version&, const Version&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as Semantic Versioning 2.0.0
// writes it: no leading zeros in the three numbers or in numeric pre-release
// identifiers, no empty identifier, identifiers of [0-9A-Za-z-] only. No
// white space, no "v" prefix. None for anything else.
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive: Semantic Versioning precedence (the three
// numbers, then the pre-release identifiers, a version without pre-release
// above one with it), and on a tie the build metadata, identifier by
// identifier: numeric below alphanumeric, numbers by value, texts in ASCII
// order, a shorter list below a longer one that it begins. Zero only for
// equal versions (numeric identifiers equal in value fall back to their text).
int compare_versions(const Version& a, const Version& b);

// The canonical text: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.7".
std::string version_text(const Version& version);

}  // namespace telvo::version
