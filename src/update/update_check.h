// Update checks: the periodic thread, the tray's manual check and the
// comparator that keeps the update-high-water mark.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/core/application.h"
#include "shell/updater/updater.h"
#include "update/update_status.h"

namespace telvo::update {

// The file in the configuration folder that holds the highest version the
// feed ever offered.
inline constexpr const char* kHighWaterMarkFile = "update-high-water-mark";

// Stores the status in AppState and announces it to the bar, unless it
// equals the stored one. Without AppState it is announced all the same.
void publish_update_status(const shell::AppHandle& app, const UpdateStatus& status);

// The facility's updater with the high-water-mark comparator (over AppState's
// configuration folder) and a 10-second limit per request.
Result<shell::Updater> build_updater(const shell::AppHandle& app);

// True when `offered` ranks above the running version. Along the way, with a
// folder: an offer below the mark is logged as a warning, one above it (or
// with no readable mark) becomes the new mark. The mark never changes the
// answer.
bool compare_with_high_water_mark(const std::optional<std::filesystem::path>& config_dir,
                                  const std::string& running_version,
                                  const shell::ReleaseRecord& offered);

// One whole check: publishes "checking", then available, idle or error.
void check_for_update(const shell::AppHandle& app);

// The update thread: 20 s after set-up, then every 21,600 s after a check
// ends. Never returns.
void update_check_loop(shell::AppHandle app);

// Starts update_check_loop on a detached thread; stops the process with
// "failed to spawn thread" when none can be made.
void start_update_thread(const shell::AppHandle& app);

// The tray's "update" item: one check, then the main window comes forward
// when an update is available.
void manual_update_check_thread(shell::AppHandle app);

}  // namespace telvo::update
