#include "main/setup_app.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "auth/token_load.h"
#include "log/log.h"
#include "log/redact_url.h"
#include "shell/managed_state.h"
#include "state/app_state.h"
#include "tabs/tab_colors.h"
#include "theme/start_theme.h"
#include "update/update_status.h"
#include "window/reachability.h"

namespace telvo {

std::optional<std::string> setup_app(shell::AppHandle app, config::LaunchConfig config) {
  // 1. The configuration folder.
  config.config_dir = app.app_config_dir();

  // 2. Test mode keeps its settings and web data apart.
  if (config.test) {
    if (config.config_dir) config.config_dir = *config.config_dir / "test";
    if (auto data_dir = app.app_data_dir()) config.web_data_dir = *data_dir / "test-webview";
    TELVO_INFO(log::kTargetRoot, "test sürümü: tepsi yok, ayarlar ve web verisi ayrı");
  }

  // 3. The start theme: cached, else the desktop's accent, else built in.
  theme::Theme start_theme = theme::start_theme(config.config_dir);

  // 4. The running version, for the update status.
  const std::string version = app.context().version();

  // 6. The stored device token.
  const std::string account = auth::token_account(config.crm_url);
  auth::LoadedToken token = auth::load_stored_token(account);

  // 5. and 7. AppState, with a copy of the completed launch options.
  auto state = std::make_shared<state::AppState>(config, account, token.state,
                                                 std::move(token.token), std::move(start_theme),
                                                 update::new_update_status(version));
  shell::manage(app, state);

  // 11. Reachability decides what the tabs load first.
  const bool reachable = window::crm_reachable(config.crm_url);
  if (!reachable) {
    TELVO_WARN(log::kTargetWindow, "CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor",
               {"url", log::redact_url(config.crm_url)});
  }

  // 12. The tab colours chosen in an earlier run.
  if (config.config_dir) {
    auto colors = tabs::read_tab_colors(*config.config_dir);
    std::lock_guard lock(state->tabs_mutex);
    state->tabs.tab_colors = std::move(colors);
  }

  TELVO_INFO(log::kTargetWindow, "kurulum tamamlandı");
  return std::nullopt;
}

}  // namespace telvo
