#include "bar/bar_protocol.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tabs/tab_colors.h"

namespace telvo::bar {
namespace {

TabInfo tab_info(const tabs::Tab& tab, const std::map<std::string, std::string>& colors) {
  TabInfo info{.id = tab.id,
               .title = tab.title,
               .closable = tab.kind == tabs::TabKind::Extra,
               .icon = std::nullopt,
               .color = std::nullopt,
               .unread = tab.unread};
  if (tab.kind == tabs::TabKind::Chat || tab.kind == tabs::TabKind::Mail) {
    const bool chat = tab.kind == tabs::TabKind::Chat;
    info.icon = std::string(chat ? labels::kChat : labels::kMail);
    auto stored = colors.find(tab.id);
    info.color = stored != colors.end()
                     ? stored->second
                     : std::string(chat ? tabs::kDefaultChatColor : tabs::kDefaultMailColor);
  }
  return info;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<TabsPayload> build_tabs_payload(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return std::nullopt;
  TabsPayload payload;
  std::lock_guard lock(state->tabs_mutex);
  payload.tabs.reserve(state->tabs.tabs.size());
  for (const tabs::Tab& tab : state->tabs.tabs) {
    payload.tabs.push_back(tab_info(tab, state->tabs.tab_colors));
  }
  payload.active = state->tabs.active;
  return payload;
}

nlohmann::ordered_json tabs_payload_value(const TabsPayload& payload) {
  nlohmann::ordered_json tabs = nlohmann::ordered_json::array();
  for (const TabInfo& tab : payload.tabs) {
    nlohmann::ordered_json item;
    item["id"] = tab.id;
    item["title"] = tab.title;
    item["closable"] = tab.closable;
    item["icon"] = optional_text(tab.icon);
    item["color"] = optional_text(tab.color);
    item["unread"] = tab.unread;
    tabs.push_back(std::move(item));
  }
  nlohmann::ordered_json json;
  json["tabs"] = std::move(tabs);
  json["active"] = payload.active;
  return json;
}

std::string tabs_payload_json(const TabsPayload& payload) {
  return tabs_payload_value(payload).dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace);
}

std::string apply_script(std::string_view kind, std::string_view payload_json) {
  std::string script = "window.__telvoApply && window.__telvoApply(\"";
  script += kind;
  script += "\", ";
  script += payload_json;
  script += ")";
  return script;
}

void push_to_bar(const shell::AppHandle& app, std::string_view kind, std::string payload_json) {
  // No bar web view: the payload is dropped without a word. Off the main
  // thread the shell drops a queued script whose view has gone.
  if (shell::on_main_thread(app) && !shell::find_webview(app, labels::kBar)) return;
  if (!shell::eval_script(app, std::string(labels::kBar), apply_script(kind, payload_json))) {
    TELVO_WARN(log::kTargetBar, "bar güncellenemedi", {"error", "ana iş parçacığına ulaşılamadı"},
               {"kind", kind});
  }
}

void push_tabs_to_bar(const shell::AppHandle& app) {
  // The list is read on the main thread when the push runs, not when it is
  // asked for: pushes queued by tab commands on different threads may run in
  // another order than their changes, and the bar must end on the newest list.
  if (!shell::on_main_thread(app)) {
    if (!shell::run_on_main(app, [app] { push_tabs_to_bar(app); })) {
      TELVO_WARN(log::kTargetBar, "bar güncellenemedi", {"error", "ana iş parçacığına ulaşılamadı"},
                 {"kind", "tabs"});
    }
    return;
  }
  auto payload = build_tabs_payload(app);
  if (!payload) return;
  push_to_bar(app, "tabs", tabs_payload_json(*payload));
}

void push_update_to_bar(const shell::AppHandle& app, update::UpdateStatus status) {
  if (auto state = shell::try_state<state::AppState>(app)) {
    std::lock_guard lock(state->update_mutex);
    if (state->update == status) return;
    state->update = status;
  }
  push_to_bar(app, "update", update::update_status_json(status));
}

}  // namespace telvo::bar
