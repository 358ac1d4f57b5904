// The diagnostic heartbeat: shows in the log whether the main thread runs.
#pragma once

#include <cstdint>

#include "shell/core/application.h"

namespace telvo::window {

// Starts the detached heartbeat thread; the process stops when it cannot.
void start_heartbeat(shell::AppHandle app);

// The thread body: every 2 s posts heartbeat_tick to the main thread, until
// posting fails.
void heartbeat_loop(shell::AppHandle app);

// Runs on the main thread: logs that it is alive.
void heartbeat_tick(std::uint64_t beat);

}  // namespace telvo::window
