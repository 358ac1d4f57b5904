/*
 * Implements the dropped_files command. After the AppState and caller checks, it takes the calling
 * view's paths off the allow-list and answers their files as a JSON array.
 */
#include "dropfiles/dropped_files_command.h"

#include <chrono>

#include "commands/caller_checks.h"
#include "dropfiles/allow_list.h"
#include "dropfiles/dropped_file.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"

namespace telvo::dropfiles {

commands::CommandResult dropped_files(commands::IpcCall& call) {
  auto state = shell::try_state<state::AppState>(call.app);
  // Both checks come before take_dropped_paths, so a refused call leaves the allow-list untouched.
  if (!state) return fail(telvo::state::kNoAppStateError);
  if (auto allowed = commands::require_content_or_bar_caller(call.caller); !allowed)
    return allowed.failure();

  // Only what was dropped on the calling view; the files are read after the
  // lock is let go.
  const auto paths = take_dropped_paths(*state, call.caller, std::chrono::steady_clock::now());
  // The answer starts as an explicit array, so a call with no readable files answers [] rather
  // than null.
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const DroppedFile& file : read_dropped_files(paths)) {
    answer.push_back(dropped_file_json(file));
  }
  return answer;
}

void register_dropped_files_command(commands::CommandTable& table) {
  // The command is registered as a main-thread command under the name the page uses.
  table.add("dropped_files", commands::CommandKind::MainThread, dropped_files);
}

}  // namespace telvo::dropfiles
