// A file the user dropped on a tab, which the page may read for a short while.
#pragma once

#include <chrono>
#include <filesystem>

namespace telvo::dropfiles {

struct DroppedPath {
  std::filesystem::path path;  // canonical where that succeeded
  std::chrono::steady_clock::time_point added_at;
};

}  // namespace telvo::dropfiles
