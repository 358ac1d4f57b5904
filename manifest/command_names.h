// The names of every command the program has: its own commands and the
// commands of the web-view shell's areas, as their permission manifests list
// them (manifest/grants.cc builds the manifests from these lists). Header
// only and free of the program's libraries: the web-process extension takes
// the length of the longest name from here, to refuse longer names before
// they leave the page's process.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace telvo::manifest {

// The program's own commands, invoked by their bare names.
inline constexpr std::array<std::string_view, 31> kAppCommands = {
    "auth_revoke",         "auth_status",        "bar_ready",
    "clipboard_image",     "crm_target",         "device_token_status",
    "dropped_files",       "focus_next_webview", "nav_back",
    "nav_forward",         "nav_home",           "nav_reload",
    "open_devtools",       "open_tab",           "page_notification",
    "report_auth_change",  "report_live_status", "report_page_state",
    "report_tab_unread",   "retry_connection",   "store_device_token",
    "tab_activate",        "tab_close",          "tab_new",
    "tab_set_color",       "update_install",     "update_status",
    "win_close",           "win_is_maximized",   "win_minimize",
    "win_toggle_maximize",
};

// One area of the web-view shell: its manifest's key, its commands, and
// whether its default set allows them all. The window area offers only
// window dragging, which no default set includes (the bar is granted it on
// its own), the other core areas nothing. The facilities' commands are
// listed so that their permissions exist, but no page is granted them.
struct ShellArea {
  std::string_view key;
  std::span<const std::string_view> commands;
  bool default_allows_all;
};

inline constexpr std::array<std::string_view, 1> kWindowCommands = {"start_dragging"};
inline constexpr std::array<std::string_view, 3> kAutostartCommands = {"enable", "disable",
                                                                       "is_enabled"};
inline constexpr std::array<std::string_view, 4> kUpdaterCommands = {"check", "download", "install",
                                                                     "download_and_install"};
inline constexpr std::array<std::string_view, 3> kWindowStateCommands = {
    "filename", "restore_state", "save_window_state"};

inline constexpr std::array<ShellArea, 12> kShellAreas = {{
    {"core:app", {}, false},
    {"core:event", {}, false},
    {"core:image", {}, false},
    {"core:menu", {}, false},
    {"core:path", {}, false},
    {"core:resources", {}, false},
    {"core:tray", {}, false},
    {"core:webview", {}, false},
    {"core:window", kWindowCommands, false},
    {"autostart", kAutostartCommands, true},
    {"updater", kUpdaterCommands, true},
    {"window-state", kWindowStateCommands, true},
}};

// "core:window" -> "window", "updater" -> "updater".
constexpr std::string_view plugin_name(std::string_view key) {
  constexpr std::string_view kCorePrefix = "core:";
  return key.starts_with(kCorePrefix) ? key.substr(kCorePrefix.size()) : key;
}

// A shell command is invoked as "plugin:" + plugin name + "|" + command.
inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kPluginSeparator = "|";

// The length in bytes of the longest name under which any command of the
// program can be invoked ("plugin:window-state|save_window_state").
constexpr std::size_t longest_command_name() {
  std::size_t longest = 0;
  for (std::string_view command : kAppCommands) longest = std::max(longest, command.size());
  for (const ShellArea& area : kShellAreas) {
    for (std::string_view command : area.commands) {
      longest = std::max(longest, kPluginPrefix.size() + plugin_name(area.key).size() +
                                      kPluginSeparator.size() + command.size());
    }
  }
  return longest;
}

inline constexpr std::size_t kLongestCommandName = longest_command_name();

}  // namespace telvo::manifest
