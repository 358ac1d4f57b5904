/*
 * Handlers for the bar's window buttons. Each one first runs the caller check and returns that
 * check's failure when it refuses, then acts on the window labelled as the main window. Any lookup
 * that finds no main window returns the shared "ana pencere bulunamadı" text. Closing hides to the
 * tray unless the app state says test mode, and the developer-tools command always fails once the
 * check passes.
 */
#include "window/window_commands.h"

#include <string>
#include <string_view>

#include "commands/caller_checks.h"
#include "shell/core/managed_state.h"
#include "shell/views/window.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tray/hide_to_tray.h"

namespace telvo::window {
namespace {

using commands::CommandResult;
using commands::IpcCall;

// The main window's failures reach the page as the window module's text.
constexpr std::string_view kNoMainWindow = "ana pencere bulunamadı";

// Shared by minimise and test-mode close: a false from window_action means no main window, and
// success returns a null result.
CommandResult act_on_main_window(const IpcCall& call, shell::WindowAction action) {
  if (!shell::window_action(call.app, labels::kMainWindow, action)) return fail(kNoMainWindow);
  return nullptr;
}

}  // namespace

CommandResult win_minimize(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  return act_on_main_window(call, shell::WindowAction::Minimize);
}

CommandResult win_toggle_maximize(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  // An empty optional means no main window. Otherwise the value, true for maximise and false for
  // restore, goes back to the page.
  const auto maximizing = shell::toggle_maximize_window(call.app, labels::kMainWindow);
  if (!maximizing) return fail(kNoMainWindow);
  return *maximizing;
}

CommandResult win_is_maximized(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  const auto maximized = shell::window_maximized(call.app, labels::kMainWindow);
  if (!maximized) return fail(kNoMainWindow);
  return *maximized;
}

CommandResult win_close(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  // With no managed AppState, or with test off, the window is hidden to the tray rather than
  // closed.
  auto state = shell::try_state<state::AppState>(call.app);
  if (state && state->config.test) return act_on_main_window(call, shell::WindowAction::Close);
  tray::hide_to_tray(call.app);
  return nullptr;
}

CommandResult open_devtools(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  // The caller check runs first, so a refused caller gets that failure instead of this text.
  return fail("devtools yalnızca geliştirme derlemesinde açık");
}

void register_window_commands(commands::CommandTable& table) {
  using commands::CommandKind;
  table.add("win_minimize", CommandKind::MainThread, win_minimize)
      .add("win_toggle_maximize", CommandKind::MainThread, win_toggle_maximize)
      .add("win_is_maximized", CommandKind::MainThread, win_is_maximized)
      .add("win_close", CommandKind::MainThread, win_close)
      .add("open_devtools", CommandKind::MainThread, open_devtools);
}

}  // namespace telvo::window
