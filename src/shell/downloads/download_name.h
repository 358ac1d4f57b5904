// The file name a download is saved under. A page (or the server it talks to)
// suggests the name, so it is reduced to one plain name that cannot leave the
// download folder, hide itself or overflow the file system; when it is taken,
// " (1)", " (2)", ... go before its extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvo::shell {

// The name used when nothing is left of the suggested one.
inline constexpr std::string_view kDownloadFallbackName = "dosya";

// The longest name, in bytes. A file name may have 255 bytes, and WebKit
// writes a download to the name with ".wkdownload" appended before it moves
// the file into place, so that name has to fit as well.
inline constexpr std::size_t kDownloadNameMaxBytes = 255 - std::string_view(".wkdownload").size();

// Reduces a suggested name to a plain file name:
// - only the last component: "/" and "\" both separate folders;
// - bytes that are not UTF-8 become U+FFFD, control characters (NUL, C0,
//   DEL, C1) are dropped;
// - no leading dots, so the name is never hidden, "." or "..";
// - kDownloadFallbackName when nothing is left;
// - at most kDownloadNameMaxBytes, cut at a character boundary before the
//   extension, which is kept.
std::string download_file_name(std::string_view suggested);

// The n-th choice for a plain name: the name itself for 0, else the name with
// " (n)" before its extension ("rapor (1).pdf", "arsiv (2).tar.gz",
// "noext (3)"). The result is cut like download_file_name() so that it still
// fits kDownloadNameMaxBytes with the number.
std::string numbered_download_name(std::string_view name, unsigned n);

}  // namespace telvo::shell
