// The set-up hook: runs once, on the main thread, at the event loop's first
// ready event, and turns the launch options into a running desktop.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "config/launch_config.h"
#include "shell/core/application.h"

namespace telvo {

// Returns an error text when a step that builds a window or web view fails;
// the shell then ends the process.
Result<void> setup_app(shell::AppHandle app, config::LaunchConfig config);

}  // namespace telvo
