#include "tabs/navigation_commands.h"

#include <string>
#include <variant>

#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "log/log.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tabs/tab_rules.h"
#include "tabs/tab_webview.h"

namespace telvo::tabs {
namespace {

using commands::CommandResult;
using commands::IpcCall;

std::string missing_view_error(const std::string& label) {
  return "web görünümü bulunamadı: " + label;
}

// Runs a script in the active tab, whoever asked.
CommandResult eval_in_active_tab(const IpcCall& call, const char* script) {
  auto active = active_tab_webview(call.app);
  if (!active) return fail(active.error());
  const std::string& label = (*active);
  if (!shell::eval_script(call.app, label, script)) return fail(missing_view_error(label));
  return nullptr;
}

}  // namespace

void reload_chat_and_mail(const shell::AppHandle& app, const config::LaunchConfig& config) {
  for (TabKind kind : {TabKind::Chat, TabKind::Mail}) {
    const std::string label(fixed_tab_label(kind));
    const std::string address = fixed_tab_url(kind, config.crm_url).value_or(config.crm_url).href();
    if (!shell::find_webview(app, label)) continue;
    if (!shell::navigate_webview(app, label, address)) {
      TELVO_WARN(log::kTargetCommands, "sekme yenilenemedi", {"error", missing_view_error(label)},
                 {"id", label});
    }
  }
}

CommandResult nav_back(IpcCall& call) { return eval_in_active_tab(call, "history.back()"); }

CommandResult nav_forward(IpcCall& call) { return eval_in_active_tab(call, "history.forward()"); }

CommandResult nav_reload(IpcCall& call) { return eval_in_active_tab(call, "location.reload()"); }

CommandResult nav_home(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  auto active = active_tab_webview(call.app);
  if (!active) return fail(active.error());
  const std::string& label = (*active);
  const url::Url& crm_url = state->config.crm_url;
  std::optional<url::Url> home;
  if (label == fixed_tab_label(TabKind::Chat)) {
    home = fixed_tab_url(TabKind::Chat, crm_url);
  } else if (label == fixed_tab_label(TabKind::Mail)) {
    home = fixed_tab_url(TabKind::Mail, crm_url);
  }
  if (!shell::navigate_webview(call.app, label, home.value_or(crm_url).href())) {
    return fail(missing_view_error(label));
  }
  return nullptr;
}

CommandResult focus_next_webview(IpcCall& call) {
  if (call.caller == labels::kBar) {
    auto active = active_tab_webview(call.app);
    if (!active) return fail(active.error());
    const std::string& label = (*active);
    if (!shell::focus_webview(call.app, label)) return fail(missing_view_error(label));
    return nullptr;
  }
  if (!shell::focus_webview(call.app, std::string(labels::kBar))) return fail("bar webview'ı yok");
  return nullptr;
}

CommandResult report_tab_unread(IpcCall& call) {
  const auto count = commands::take_u32(call, "count");
  if (!count) return count.failure();
  if (auto allowed = commands::require_chat_or_mail_caller(call.caller); !allowed)
    return allowed.failure();
  if (auto stored = set_tab_unread(call.app, call.caller, *count); !stored) {
    return stored.failure();
  }
  return nullptr;
}

CommandResult report_auth_change(IpcCall& call) {
  const auto authenticated = commands::take_bool(call, "authenticated");
  if (!authenticated) return authenticated.failure();
  if (auto allowed = commands::require_crm_caller(call.caller, commands::kOnlyCrmReports);
      !allowed) {
    return allowed.failure();
  }
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  TELVO_INFO(log::kTargetCommands, "CRM oturumu değişti, sohbet ve e-posta sekmeleri yenileniyor",
             {"authenticated", *authenticated});
  reload_chat_and_mail(call.app, state->config);
  return nullptr;
}

void register_navigation_commands(commands::CommandTable& table) {
  using commands::CommandKind;
  table.add("nav_back", CommandKind::MainThread, nav_back)
      .add("nav_forward", CommandKind::MainThread, nav_forward)
      .add("nav_reload", CommandKind::MainThread, nav_reload)
      .add("nav_home", CommandKind::MainThread, nav_home)
      .add("focus_next_webview", CommandKind::MainThread, focus_next_webview)
      .add("report_tab_unread", CommandKind::MainThread, report_tab_unread)
      .add("report_auth_change", CommandKind::MainThread, report_auth_change);
}

}  // namespace telvo::tabs
