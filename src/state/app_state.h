// The one record that the shell's threads share. Each mutable part has its
// own lock: take one at a time, copy out what you need, release it before any
// call into a web view, GTK or the bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "auth/auth_state.h"
#include "config/launch_config.h"
#include "dropfiles/dropped_path.h"
#include "notify/mute_state.h"
#include "tabs/tab_state.h"
#include "theme/theme.h"
#include "update/update_status.h"

namespace telvo::state {

struct AppState {
  AppState(config::LaunchConfig launch, std::string account, auth::TokenState token_state,
           std::optional<auth::StoredToken> stored_token, theme::Theme start_theme,
           update::UpdateStatus update_status)
      : config(std::move(launch)),
        auth(std::move(account), token_state, std::move(stored_token)),
        theme(std::move(start_theme)),
        update(std::move(update_status)) {}

  const config::LaunchConfig config;  // never changes after set-up

  auth::AuthState auth;

  std::mutex theme_mutex;
  theme::Theme theme;

  std::mutex tabs_mutex;
  tabs::TabState tabs;

  std::mutex update_mutex;
  update::UpdateStatus update;

  std::mutex dropped_files_mutex;
  std::vector<dropfiles::DroppedPath> dropped_file_allow_list;

  std::mutex mute_mutex;
  notify::MuteState mute = notify::Unmuted{};

  std::mutex crm_unread_mutex;
  std::uint32_t crm_unread = 0;

  std::atomic<bool> quitting{false};
};

// What a command answers when AppState is not registered. Set-up registers
// it before any web view exists, so a page cannot normally see this.
inline constexpr const char kNoAppStateError[] = "uygulama durumu bulunamadı";

// The logical size every new tab web view gets; set once by set-up.
struct ContentSize {
  double width;
  double height;
};
ContentSize tab_content_size();
void set_tab_content_size(ContentSize size);

}  // namespace telvo::state
