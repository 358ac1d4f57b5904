/*
 * Keeps the dropped-file allow-list in AppState under its mutex. Every add and every take first
 * prunes expired entries, then appends new entries or removes those of one view label.
 */
#include "dropfiles/allow_list.h"

#include <algorithm>
#include <mutex>

#include "log/log.h"

namespace telvo::dropfiles {
namespace {

void remove_expired(std::vector<DroppedPath>& list, std::chrono::steady_clock::time_point now) {
  std::erase_if(list, [now](const DroppedPath& entry) { return has_expired(entry, now); });
}

}  // namespace

bool has_expired(const DroppedPath& entry, std::chrono::steady_clock::time_point now) {
  // duration_cast truncates, so an entry at 59.9 s counts as 59 s and lives, while one at 60.0 s
  // has expired.
  return std::chrono::duration_cast<std::chrono::seconds>(now - entry.added_at) >=
         kAllowListLifetime;
}

void allow_dropped_paths(state::AppState& state, std::string_view view,
                         const std::vector<std::filesystem::path>& paths,
                         std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(state.dropped_files_mutex);
  remove_expired(state.dropped_file_allow_list, now);
  for (const std::filesystem::path& path : paths) {
    TELVO_DEBUG(log::kTargetDropfiles, "bırakılan dosya izinli listeye alındı",
                {"path", log::quoted(path.string())});
    // The label is copied into a std::string because the string_view need not outlive the call.
    state.dropped_file_allow_list.push_back(DroppedPath{path, now, std::string(view)});
  }
}

std::vector<std::filesystem::path> take_dropped_paths(state::AppState& state, std::string_view view,
                                                      std::chrono::steady_clock::time_point now) {
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(state.dropped_files_mutex);
    auto& list = state.dropped_file_allow_list;
    remove_expired(list, now);
    for (DroppedPath& entry : list) {
      // Paths are moved out first. The erase_if below then removes exactly these moved-from
      // entries, so no emptied entry stays in the list.
      if (entry.view == view) paths.push_back(std::move(entry.path));
    }
    std::erase_if(list, [view](const DroppedPath& entry) { return entry.view == view; });
  }
  return paths;
}

}  // namespace telvo::dropfiles
