#include "bar/bar_listener.h"

#include <mutex>
#include <string>
#include <utility>

#include "bar/bar_protocol.h"
#include "log/log.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "state/changes.h"
#include "theme/theme.h"
#include "update/update_status.h"

namespace telvo::bar {
namespace {

void push_theme_to_bar(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return;
  theme::Theme theme;
  {
    std::lock_guard lock(state->theme_mutex);
    theme = state->theme;
  }
  auto json = theme::theme_json(theme);
  if (!json) {
    TELVO_WARN(log::kTargetBar, "bar yükü serileştirilemedi", {"error", json.error()},
               {"kind", "theme"});
    return;
  }
  push_to_bar(app, "theme", std::move(*json));
}

}  // namespace

void listen_for_changes(const shell::AppHandle& app) {
  state::listen_for_changes(app, [](const shell::AppHandle& changed, state::Change change) {
    switch (change) {
      case state::Change::Tabs:
        push_tabs_to_bar(changed);
        return;
      case state::Change::Theme:
        push_theme_to_bar(changed);
        return;
      case state::Change::Update:
        push_to_bar(changed, "update",
                    update::update_status_json(update::current_update_status(changed)));
        return;
    }
  });
}

}  // namespace telvo::bar
