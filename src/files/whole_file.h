// Reading and replacing a file whole. Every descriptor is opened
// close-on-exec: the web engine starts its processes from this one at any
// time, and a descriptor left open in one of them (a pipe end, a temporary
// file) outlives every wait on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace telvo::files {

// The file's whole content, or nothing when it cannot be opened or read.
// Reads to its end, so files that report no size (those under /proc) work
// too, but never more than `limit` bytes. A folder, a fifo or a device is not
// read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t limit = std::string().max_size());

// Writes `text` to a new temporary file beside `target`, named after it with
// a dot and six letters or digits, with mode 0600 (less the umask), syncs it
// and renames it over the target; the rename reaches the disk with the
// folder. On failure the temporary file is removed and the error text given.
Result<void> replace_whole_file(const std::filesystem::path& target, std::string_view text);

}  // namespace telvo::files
