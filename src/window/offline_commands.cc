/*
 * Serves the offline page's commands from the registered AppState. Both commands read the launch
 * config's CRM URL, and retry_connection checks it with crm_reachable before it touches any view.
 */
#include "window/offline_commands.h"

#include "log/log.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tabs/navigation_commands.h"
#include "tabs/tab_webview.h"
#include "window/reachability.h"

namespace telvo::window {
namespace {

using commands::CommandResult;
using commands::IpcCall;

constexpr const char kNoCrmView[] = "crm webview'ı bulunamadı";

}  // namespace

std::string crm_target_host(const url::Url& crm_url) {
  // An address without a host answers "crm", so the page still has a name to show.
  return crm_url.has_host() ? crm_url.host() : std::string("crm");
}

CommandResult crm_target(IpcCall& call) {
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  return nlohmann::ordered_json(crm_target_host(state->config.crm_url));
}

CommandResult retry_connection(IpcCall& call) {
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  const config::LaunchConfig& config = state->config;

  const bool reachable = crm_reachable(config.crm_url);
  TELVO_INFO(log::kTargetCommands, "bağlantı yeniden denendi", {"reachable", reachable});
  // Unreachable is a normal answer, false, not a failure, and no view is touched.
  if (!reachable) return false;

  // The lookup comes first, so a missing view gets the same error text as a failed navigation.
  if (!shell::find_webview(call.app, labels::kCrm)) return fail(kNoCrmView);
  // On the main thread the only way to fail is a view that has gone.
  if (!shell::navigate_webview(call.app, std::string(labels::kCrm), config.crm_url.href())) {
    return fail(kNoCrmView);
  }
  // This runs only after the CRM navigation has succeeded; the CRM tab is activated last.
  tabs::reload_chat_and_mail(call.app, config);
  tabs::activate_tab(call.app, std::string(labels::kCrm));
  return true;
}

void register_offline_commands(commands::CommandTable& table) {
  using commands::CommandKind;
  table.add("crm_target", CommandKind::MainThread, crm_target)
      .add("retry_connection", CommandKind::MainThread, retry_connection);
}

}  // namespace telvo::window
