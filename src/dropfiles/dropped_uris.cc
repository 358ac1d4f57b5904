#include "dropfiles/dropped_uris.h"

#include <string_view>
#include <system_error>

#include "url/percent_encode.h"

namespace telvo::dropfiles {
namespace {

constexpr std::string_view kFileScheme = "file://";

}  // namespace

std::vector<std::filesystem::path> dropped_uri_paths(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& uri : uris) {
    if (!uri.starts_with(kFileScheme)) continue;
    const std::string text =
        url::to_valid_utf8(url::percent_decode(std::string_view(uri).substr(kFileScheme.size())));
    // The system reads a path up to its first NUL: "/etc/passwd%00.png"
    // would open another file than the one it names.
    if (text.find('\0') != std::string::npos) continue;
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(text, error);
    paths.push_back(error ? std::filesystem::path(text) : std::move(canonical));
  }
  return paths;
}

}  // namespace telvo::dropfiles
