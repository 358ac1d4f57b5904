// Reading the files of a drop for the page: name, media type and content in
// Base64, one file at a time, each at most 25 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace telvo::dropfiles {

// The largest file handed to a page (25 MiB); a file of exactly this size
// passes.
inline constexpr std::uintmax_t kMaxDroppedFileBytes = 26'214'400;

struct DroppedFile {
  std::string name;
  std::string mime;
  std::string data;  // Base64

  friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};

// {"name", "mime", "data"}, in that order.
nlohmann::ordered_json dropped_file_json(const DroppedFile& file);

// The path's last component as UTF-8 (invalid bytes become U+FFFD), or
// "dosya" when it has none.
std::string dropped_file_name(const std::filesystem::path& path);

// The media type by the name's extension (after the last dot that is not the
// first character, ASCII case ignored); "application/octet-stream" for any
// other extension or none.
std::string_view media_type_for(std::string_view name);

// One DroppedFile per readable regular file, in order. A path that cannot be
// read, is not a regular file or is too large is skipped with the warning
// "bırakılan dosya okunamadı".
std::vector<DroppedFile> read_dropped_files(const std::vector<std::filesystem::path>& paths);

}  // namespace telvo::dropfiles
