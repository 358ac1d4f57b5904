// The local paths in a drop's URI list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::dropfiles {

// One path per "file://" URI, in the list's order; URIs of any other scheme
// (compared case-sensitively) are skipped. The text after "file://" is
// percent-decoded and read as UTF-8 (invalid bytes become U+FFFD); no host
// is recognised, so "file://host/a.txt" gives the relative "host/a.txt".
// The path is made canonical (absolute, links resolved) where that
// succeeds, else kept as decoded. A URI whose decoded text holds a NUL byte
// names no file and is skipped.
std::vector<std::filesystem::path> dropped_uri_paths(const std::vector<std::string>& uris);

}  // namespace telvo::dropfiles
