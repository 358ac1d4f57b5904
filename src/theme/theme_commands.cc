#include "theme/theme_commands.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "log/log.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "state/changes.h"
#include "theme/page_report.h"
#include "theme/theme.h"
#include "theme/theme_cache.h"
#include "theme/theme_report.h"

namespace telvo::theme {
namespace {

constexpr std::string_view kReportKey = "report";
constexpr std::string_view kNotAContentTab = "yalnızca CRM sekmeleri rapor gönderebilir";

// The report argument. A value that is not an object is refused naming the
// record it should have been.
Result<PageReport> take_page_report(const commands::IpcCall& call) {
  const auto value = commands::take_value(call, kReportKey);
  if (!value) return value.failure();
  if (*value && !(*value)->is_object()) {
    return commands::argument_error(call.command, kReportKey, parse_page_report(**value).error());
  }
  return commands::take_record<PageReport>(call, kReportKey, parse_page_report);
}

// Replaces the stored theme; false when it equals the new one. The lock is
// held only for the comparison and the store.
bool store_theme(state::AppState& state, const Theme& theme) {
  std::lock_guard lock(state.theme_mutex);
  if (state.theme == theme) return false;
  state.theme = theme;
  return true;
}

}  // namespace

commands::CommandResult report_page_state(commands::IpcCall& call) {
  auto report = take_page_report(call);
  if (!report) return report.failure();
  if (auto allowed = commands::require_content_tab_caller(call.caller, kNotAContentTab); !allowed)
    return allowed.failure();
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);

  const std::optional<Theme> theme = theme_from_report(*report);
  if (!theme || !store_theme(*state, *theme)) return nullptr;

  TELVO_DEBUG(log::kTargetCommands, "tema güncellendi",
              {"scheme", theme_scheme_variant_name(theme->scheme)}, {"accent", theme->accent});
  state::announce(call.app, state::Change::Theme);
  // Without a configuration folder there is no cache. A failed write has
  // logged its warning; the theme is stored and pushed all the same.
  const auto& config_dir = state->config.config_dir;
  if (config_dir && !config_dir->empty()) static_cast<void>(write_theme_cache(*config_dir, *theme));
  return nullptr;
}

void register_theme_commands(commands::CommandTable& table) {
  table.add("report_page_state", commands::CommandKind::MainThread, report_page_state);
}

}  // namespace telvo::theme
