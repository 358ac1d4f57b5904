#include "window/window_commands.h"

#include <gtk/gtk.h>

#include <string>
#include <variant>

#include "commands/caller_checks.h"
#include "shell/managed_state.h"
#include "state/app_state.h"
#include "tray/hide_to_tray.h"
#include "window/main_window.h"

namespace telvo::window {
namespace {

using commands::CommandResult;
using commands::IpcCall;

bool is_maximized(GtkWindow* window) { return gtk_window_is_maximized(window) != FALSE; }

}  // namespace

CommandResult win_minimize(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto window = main_window(call.app);
  if (!window) return window.failure();
  gtk_window_iconify(*window);
  return nullptr;
}

CommandResult win_toggle_maximize(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto window = main_window(call.app);
  if (!window) return window.failure();
  GtkWindow* main = (*window);
  if (is_maximized(main)) {
    gtk_window_unmaximize(main);
    return false;
  }
  gtk_window_maximize(main);
  return true;
}

CommandResult win_is_maximized(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto window = main_window(call.app);
  if (!window) return window.failure();
  return is_maximized(*window);
}

CommandResult win_close(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto state = shell::try_state<state::AppState>(call.app);
  if (state && state->config.test) {
    auto window = main_window(call.app);
    if (!window) return window.failure();
    gtk_window_close(*window);
    return nullptr;
  }
  tray::hide_to_tray(call.app);
  return nullptr;
}

CommandResult open_devtools(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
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
