#include "bar/bar_boot.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/caller_checks.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"

namespace telvo::bar {
Result<nlohmann::ordered_json> bar_boot_value(const BarBoot& boot) {
  Result<nlohmann::ordered_json> theme = theme::theme_value(boot.theme);
  if (!theme) return theme.failure();
  nlohmann::ordered_json value;
  value["theme"] = std::move(*theme);
  value["tabs"] = tabs_payload_value(boot.tabs);
  value["update"] = update::update_status_value(boot.update);
  value["platform"] = "linux";
  value["leftInset"] = 0.0;
  value["customControls"] = true;
  value["test"] = boot.test;
  return value;
}

Result<std::string> bar_boot_json(const BarBoot& boot) {
  Result<nlohmann::ordered_json> value = bar_boot_value(boot);
  if (!value) return value.failure();
  return value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<BarBoot> build_bar_boot(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return std::nullopt;
  BarBoot boot;
  {
    std::lock_guard lock(state->theme_mutex);
    boot.theme = state->theme;
  }
  // Present, as AppState is; each of these takes and releases its own lock.
  if (auto tabs = build_tabs_payload(app)) boot.tabs = std::move(*tabs);
  boot.update = update::current_update_status(app);
  boot.test = state->config.test;
  return boot;
}

commands::CommandResult bar_ready(commands::IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  std::optional<BarBoot> boot = build_bar_boot(call.app);
  if (!boot) return fail(telvo::state::kNoAppStateError);
  return bar_boot_value(*boot);
}

void register_bar_commands(commands::CommandTable& table) {
  table.add("bar_ready", commands::CommandKind::MainThread, bar_ready);
}

}  // namespace telvo::bar
