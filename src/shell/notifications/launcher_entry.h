// The count on the application's launcher entry (dock, task bar), sent as
// the Unity LauncherEntry signal "Update" on the session bus: docks that
// show counts listen for it, no library is needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "common/result.h"
#include "shell/core/application.h"

namespace telvo::shell {

inline constexpr std::string_view kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// "application://<identifier>.desktop": the entry the desktop file names.
std::string launcher_entry_uri(std::string_view identifier);

// The signal's body: the entry and {"count": x, "count-visible": b}; no
// count hides it. Returns a floating reference.
GVariant* launcher_entry_update(std::string_view uri, std::optional<std::int64_t> count);

// Shows the count on the launcher entry of the window's application, or
// hides it. An error text when there is no such window, no session bus, or
// the signal cannot be sent. Main thread.
Result<void> set_window_badge_count(const AppHandle& app, std::string_view label,
                                    std::optional<std::int64_t> count);

}  // namespace telvo::shell
