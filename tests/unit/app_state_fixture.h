// An application handle without a display, with AppState registered, for
// unit tests of code that reads the state.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/launch_config.h"
#include "manifest/app_context.h"
#include "shell/core/app_shared.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"

namespace telvo::testing {

inline shell::AppHandle make_app() {
  return shell::AppHandle(
      std::make_shared<shell::AppShared>(manifest::app_context(manifest::embedded_asset_table())));
}

// Registers a state for https://crm.example with the dark built-in theme.
// Settings files go to `config_dir` when one is given.
inline std::shared_ptr<state::AppState> manage_state(
    const shell::AppHandle& app, bool test = false,
    std::optional<std::filesystem::path> config_dir = std::nullopt) {
  config::LaunchConfig config;
  config.crm_url = *url::Url::parse("https://crm.example");
  config.test = test;
  config.config_dir = std::move(config_dir);
  auto state = std::make_shared<state::AppState>(
      std::move(config), "crm.example", auth::TokenState::Missing, std::nullopt,
      theme::fallback_theme(theme::ThemeScheme::Dark), update::new_update_status("0.9.1"));
  shell::manage(app, state);
  return state;
}

// The ids of the tab list, in order, and the active tab, read under the lock.
inline std::vector<std::string> tab_ids(state::AppState& state) {
  std::lock_guard lock(state.tabs_mutex);
  std::vector<std::string> ids;
  for (const tabs::Tab& tab : state.tabs.tabs) ids.push_back(tab.id);
  return ids;
}
inline std::string active_tab(state::AppState& state) {
  std::lock_guard lock(state.tabs_mutex);
  return state.tabs.active;
}

}  // namespace telvo::testing
