// The short-lived list of dropped paths in AppState: the observer adds what
// the desktop dropped on a view, `dropped_files` takes all that was dropped
// on the calling view, and nothing dropped on another. An entry lives while
// its age in whole seconds is below 60 and is removed the next time the list
// is touched after that; no timer runs. Callers pass the monotonic clock's
// reading, so that the list's rules can be checked at any age.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "dropfiles/dropped_path.h"
#include "state/app_state.h"

namespace telvo::dropfiles {

inline constexpr std::chrono::seconds kAllowListLifetime{60};

// Whether the entry's age at `now`, in whole seconds, has reached the
// lifetime.
bool has_expired(const DroppedPath& entry, std::chrono::steady_clock::time_point now);

// Under the list's lock: removes the expired entries, then appends every
// path, dropped on the view labelled `view`, with `now` (a debug event each).
// Duplicates are kept.
void allow_dropped_paths(state::AppState& state, std::string_view view,
                         const std::vector<std::filesystem::path>& paths,
                         std::chrono::steady_clock::time_point now);

// Under the list's lock: removes the expired entries, then takes the paths
// dropped on the view labelled `view` out of the list, in order; the other
// views' entries stay.
std::vector<std::filesystem::path> take_dropped_paths(state::AppState& state, std::string_view view,
                                                      std::chrono::steady_clock::time_point now);

}  // namespace telvo::dropfiles
