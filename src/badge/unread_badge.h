// The CRM's unread count on the launcher entry, the tray icon and the CRM
// tab: the body of the command report_live_status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "shell/core/application.h"
#include "shell/tray/tray.h"

namespace telvo::badge {

// Counts above this are shown as this.
inline constexpr std::uint32_t kMaxUnread = 9999;

// "Telvo Desktop — 5 okunmamış", or "Telvo Desktop" for 0.
std::string tray_tooltip(std::uint32_t count);

// The embedded image for a count: 1 to 9 their own, 10 and more "9+"; none
// for 0.
std::optional<std::string_view> badge_image_name(std::uint32_t count);

// The tray image for a count: the application icon for 0, else the badge
// image; none when there is no such image or it cannot be decoded.
std::optional<shell::TrayImage> tray_image_for(const shell::AppHandle& app, std::uint32_t count);

// unread: u32 or null. CRM tab only.
commands::CommandResult report_live_status(commands::IpcCall& call);

void register_badge_commands(commands::CommandTable& table);

}  // namespace telvo::badge
