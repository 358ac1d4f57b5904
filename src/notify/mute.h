// The tray's notification mute. It lives in AppState only: every start
// begins unmuted. Only page notifications ask; the shell's own (downloads)
// are always shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "notify/mute_state.h"
#include "shell/core/application.h"

namespace telvo::notify {

using MuteClock = std::chrono::steady_clock;

// Mutes for `seconds` from `now`, or until unmuted when there are none. A new
// mute replaces the old one.
void mute_notifications(const shell::AppHandle& app, std::optional<std::uint64_t> seconds,
                        MuteClock::time_point now = MuteClock::now());

void set_mute_deadline(const shell::AppHandle& app, MuteState state);

// True while muted at `now`. A deadline that has been reached is reset to
// Unmuted here. Without AppState nothing is muted.
bool notifications_muted(const shell::AppHandle& app, MuteClock::time_point now = MuteClock::now());

}  // namespace telvo::notify
