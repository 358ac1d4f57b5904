// The bar page's start payload and the `bar_ready` command that answers it.
// The page asks for it once when it has loaded (or reloaded); from then on
// it follows the pushes of bar_protocol.h.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bar/bar_protocol.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "common/result.h"
#include "theme/theme.h"
#include "update/update_status.h"

namespace telvo::bar {

// What varies between runs; the platform ("linux"), the left inset (0.0)
// and the custom window controls (true) are constants of the writer.
struct BarBoot {
  theme::Theme theme;
  TabsPayload tabs;
  update::UpdateStatus update;
  bool test = false;
};

// One JSON object, keys in this order: theme, tabs, update, platform,
// leftInset, customControls, test. Fails only when the theme does (a text
// field that is not UTF-8).
Result<nlohmann::ordered_json> bar_boot_value(const BarBoot& boot);
// The same as compact JSON text, as the page receives it.
Result<std::string> bar_boot_json(const BarBoot& boot);

// The boot payload of the running application: the theme, the tab list and
// the update status copied from AppState (one lock at a time) and the test
// flag of the launch options. None when AppState is not registered.
std::optional<BarBoot> build_bar_boot(const shell::AppHandle& app);

// `bar_ready`: bar check, then the BarBoot object.
commands::CommandResult bar_ready(commands::IpcCall& call);

// Adds `bar_ready` (a main-thread command) to the table.
void register_bar_commands(commands::CommandTable& table);

}  // namespace telvo::bar
