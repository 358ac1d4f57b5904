// Clipboard formats as the page channel carries them (protocol.h): for each,
// a 32-bit size and the mime type, then a 32-bit size and the data, in the
// host's byte order. Both ends take the packing from here.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvo::shell::web_process {

// A mime type and its data, in the order they were offered.
using ClipboardFormats = std::vector<std::pair<std::string, std::string>>;

inline void append_sized(std::string& to, std::string_view bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  to.append(reinterpret_cast<const char*>(&size), sizeof size);
  to.append(bytes);
}

inline std::string pack_formats(const ClipboardFormats& formats) {
  std::string packed;
  for (const auto& [type, data] : formats) {
    append_sized(packed, type);
    append_sized(packed, data);
  }
  return packed;
}

// The formats in `packed`; none when it is cut off or malformed.
inline std::optional<ClipboardFormats> unpack_formats(std::string_view packed) {
  ClipboardFormats formats;
  auto take = [&packed](std::string& into) {
    std::uint32_t size = 0;
    if (packed.size() < sizeof size) return false;
    std::memcpy(&size, packed.data(), sizeof size);
    packed.remove_prefix(sizeof size);
    if (packed.size() < size) return false;
    into.assign(packed.data(), size);
    packed.remove_prefix(size);
    return true;
  };
  while (!packed.empty()) {
    std::string type;
    std::string data;
    if (!take(type) || !take(data)) return std::nullopt;
    formats.emplace_back(std::move(type), std::move(data));
  }
  return formats;
}

// The size one format takes packed.
inline std::size_t packed_size(std::string_view type, std::string_view data) {
  return 2 * sizeof(std::uint32_t) + type.size() + data.size();
}

}  // namespace telvo::shell::web_process
