// Pushes from the shell to the window bar page: one evaluated call of the
// page's __telvoApply with a kind and a JSON snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/application.h"
#include "update/update_status.h"

namespace telvo::bar {

struct TabInfo {
  std::string id;
  std::string title;
  bool closable = false;
  std::optional<std::string> icon;
  std::optional<std::string> color;
  std::uint32_t unread = 0;
};

struct TabsPayload {
  std::vector<TabInfo> tabs;
  std::string active;
};

// The bar's tab list from AppState; none when the state is not registered.
std::optional<TabsPayload> build_tabs_payload(const shell::AppHandle& app);

// {"tabs":[{"id","title","closable","icon","color","unread"}...],"active"},
// keys in this order.
nlohmann::ordered_json tabs_payload_value(const TabsPayload& payload);
// The same as compact JSON text.
std::string tabs_payload_json(const TabsPayload& payload);

// The script that hands one payload to the bar page.
std::string apply_script(std::string_view kind, std::string_view payload_json);

// Evaluates the apply script in the "bar" web view; dropped silently when
// there is none. Callable from any thread.
void push_to_bar(const shell::AppHandle& app, std::string_view kind, std::string payload_json);

// Pushes the current tab list, whether or not it changed.
void push_tabs_to_bar(const shell::AppHandle& app);

// Stores and pushes the update status, unless it equals the stored one.
void push_update_to_bar(const shell::AppHandle& app, update::UpdateStatus status);

}  // namespace telvo::bar
