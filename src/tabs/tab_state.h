// The tab records: what the bar lists and which tab is shown.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::tabs {

enum class TabKind : std::uint8_t { Main = 0, Chat = 1, Mail = 2, Extra = 3 };

// The name the log prints: "Main", "Chat", "Mail", "Extra".
std::string_view tab_kind_name(TabKind kind);
// The page script's tab name: "main", "chat", "mail", "extra".
std::string_view page_script_tab_name(TabKind kind);

inline constexpr std::uint32_t kMaxUnread = 9999;

struct Tab {
  std::string id;  // the web view's label
  std::string title;
  std::uint32_t unread = 0;
  bool title_fixed = false;
  TabKind kind = TabKind::Extra;
};

struct TabState {
  std::vector<Tab> tabs;                          // creation order: the bar's order
  std::string active;                             // empty until the first activation
  std::map<std::string, std::string> tab_colors;  // "chat"/"mail" -> "#rrggbb"
};

}  // namespace telvo::tabs
