#include "bar/bar_boot.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/caller_checks.h"
#include "shell/managed_state.h"
#include "state/app_state.h"

namespace telvo::bar {
std::optional<std::string> bar_boot_json(const BarBoot& boot, std::string* error) {
  std::optional<std::string> theme = theme::theme_json(boot.theme, error);
  if (!theme) return std::nullopt;
  std::string out = "{\"theme\":";
  out += *theme;
  out += ",\"tabs\":";
  out += tabs_payload_json(boot.tabs);
  out += ",\"update\":";
  out += update::update_status_json(boot.update);
  out += ",\"platform\":\"linux\",\"leftInset\":0.0,\"customControls\":true,\"test\":";
  out += boot.test ? "true" : "false";
  out += '}';
  return out;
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
  if (auto refused = commands::require_bar_caller(call.caller)) return *refused;
  std::optional<BarBoot> boot = build_bar_boot(call.app);
  if (!boot) return commands::CommandError{telvo::state::kNoAppStateError};
  std::string error;
  std::optional<std::string> text = bar_boot_json(*boot, &error);
  if (!text) return commands::CommandError{std::move(error)};
  // The reply carries a JSON value; the text is well-formed by construction.
  return nlohmann::json::parse(*text, nullptr, false);
}

void register_bar_commands(commands::CommandTable& table) {
  table.add("bar_ready", commands::CommandKind::MainThread, bar_ready);
}

}  // namespace telvo::bar
