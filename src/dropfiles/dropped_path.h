// A file the user dropped on a tab, which the tab's page may read for a
// short while.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace telvo::dropfiles {

struct DroppedPath {
  std::filesystem::path path;  // canonical where that succeeded
  std::chrono::steady_clock::time_point added_at;
  // The label of the web view it was dropped on: only that view's page gets it.
  std::string view;
};

}  // namespace telvo::dropfiles
