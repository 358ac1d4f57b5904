#include "tabs/tab_commands.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "external/open_external.h"
#include "log/log.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "state/app_state.h"
#include "state/changes.h"
#include "state/labels.h"
#include "tabs/tab_colors.h"
#include "tabs/tab_rules.h"
#include "tabs/tab_webview.h"
#include "url/url.h"

namespace telvo::tabs {
namespace {

using commands::CommandResult;
using commands::IpcCall;

CommandResult open_extra_tab(const IpcCall& call, std::string start_url,
                             std::optional<std::string> title) {
  TabSpec spec{.start_url = std::move(start_url),
               .title = std::move(title),
               .opener = {},
               .activate = true,
               .guard_navigation = true,
               .kind = TabKind::Extra};
  auto made = create_tab_webview(call.app, std::move(spec));
  if (!made) return fail(made.error());
  return nullptr;
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

CommandResult open_tab(IpcCall& call) {
  const auto address = commands::take_string(call, "url");
  if (!address) return address.failure();
  const auto title = commands::take_optional_string(call, "title");
  if (!title) return title.failure();
  if (auto allowed = commands::require_content_tab_caller(call.caller,
                                                          "yalnızca CRM sekmeleri sekme açabilir");
      !allowed)
    return allowed.failure();
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  const url::Url& crm_url = state->config.crm_url;

  const auto target = url::Url::parse(*address, &crm_url);
  if (!target) return target.failure();

  if (url::same_origin(*target, crm_url)) return open_extra_tab(call, target->href(), *title);
  // Whether or not the desktop opened it, the page's part is done.
  external::open_external(*target);
  return nullptr;
}

CommandResult tab_new(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  return open_extra_tab(call, state->config.crm_url.href(), std::nullopt);
}

CommandResult tab_activate(IpcCall& call) {
  const auto id = commands::take_string(call, "id");
  if (!id) return id.failure();
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  // An unknown id changes nothing and is no error.
  activate_tab(call.app, *id);
  return nullptr;
}

CommandResult tab_close(IpcCall& call) {
  const auto id = commands::take_string(call, "id");
  if (!id) return id.failure();
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);

  std::optional<std::string> next_active;
  {
    std::lock_guard lock(state->tabs_mutex);
    auto& list = state->tabs.tabs;
    auto it = std::find_if(list.begin(), list.end(), [&](const Tab& tab) { return tab.id == *id; });
    if (it == list.end()) return fail("sekme bulunamadı");
    if (it->kind != TabKind::Extra) return fail("sabit sekme kapatılamaz");
    const auto index = static_cast<std::size_t>(it - list.begin());
    list.erase(it);
    // The left neighbour takes over; the CRM tab always stands left of
    // every extra tab.
    if (state->tabs.active == *id && !list.empty()) {
      next_active = list[index > 0 ? index - 1 : 0].id;
    }
  }

  shell::close_webview(call.app, *id);
  if (next_active) {
    activate_tab(call.app, *next_active);
  } else {
    state::announce(call.app, state::Change::Tabs);
  }
  TELVO_DEBUG(log::kTargetTabs, "sekme kapatıldı", {"id", *id});
  return nullptr;
}

CommandResult tab_set_color(IpcCall& call) {
  const auto id = commands::take_string(call, "id");
  if (!id) return id.failure();
  auto color = commands::take_optional_string(call, "color");
  if (!color) return color.failure();
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();

  const char* default_color = nullptr;
  if (*id == labels::kChat) {
    default_color = kDefaultChatColor;
  } else if (*id == labels::kMail) {
    default_color = kDefaultMailColor;
  } else {
    return fail("bu sekmenin rengi değiştirilemez");
  }
  if (*color) {
    if (!is_hex_color(**color)) return fail("renk #rrggbb biçiminde olmalı");
    **color = ascii_lower(std::move(**color));
  }

  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);
  std::map<std::string, std::string> colors;
  {
    std::lock_guard lock(state->tabs_mutex);
    auto& stored = state->tabs.tab_colors;
    if (!*color || **color == default_color) {
      stored.erase(*id);
    } else {
      stored[*id] = **color;
    }
    colors = stored;
  }

  if (const auto& config_dir = state->config.config_dir) {
    if (auto written = write_tab_colors(*config_dir, colors); !written) {
      TELVO_WARN(log::kTargetTabs, "sekme renkleri kaydedilemedi", {"error", written.error()});
    }
  }
  state::announce(call.app, state::Change::Tabs);
  return nullptr;
}

void register_tab_commands(commands::CommandTable& table) {
  using commands::CommandKind;
  table.add("open_tab", CommandKind::Task, open_tab)
      .add("tab_new", CommandKind::Task, tab_new)
      .add("tab_activate", CommandKind::Task, tab_activate)
      .add("tab_close", CommandKind::Task, tab_close)
      .add("tab_set_color", CommandKind::MainThread, tab_set_color);
}

}  // namespace telvo::tabs
