// The labels of the window and the web views, and the page script's tab
// names: written once here, used by every folder.
#pragma once

#include <string_view>

namespace telvo::labels {

// The main window.
inline constexpr std::string_view kMainWindow = "main";
// The window bar's web view.
inline constexpr std::string_view kBar = "bar";
// The fixed tabs: the CRM tab, and in test mode the chat and mail tabs.
inline constexpr std::string_view kCrm = "crm";
inline constexpr std::string_view kChat = "chat";
inline constexpr std::string_view kMail = "mail";
// Extra tabs are this prefix and their number ("tab-1", "tab-2", ...).
inline constexpr std::string_view kExtraTabPrefix = "tab-";

// The page script's names of the tab kinds (__telvoDesktop.tab).
inline constexpr std::string_view kMainTabName = "main";
inline constexpr std::string_view kChatTabName = "chat";
inline constexpr std::string_view kMailTabName = "mail";
inline constexpr std::string_view kExtraTabName = "extra";

// A tab's web view: "crm", "chat", "mail" and every label starting with
// "tab-" (the prefix alone too). Case-sensitive; "bar" is none.
inline bool is_content_tab(std::string_view label) {
  return label == kCrm || label == kChat || label == kMail || label.starts_with(kExtraTabPrefix);
}

}  // namespace telvo::labels
