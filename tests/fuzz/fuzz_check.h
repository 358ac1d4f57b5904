// What the fuzz targets check with: a failed check ends the run as a crash,
// so libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

namespace telvo::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

// "#rrggbb" in lower case.
inline bool is_color_text(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace telvo::fuzz
