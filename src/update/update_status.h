// What the shell knows about self-update, as the bar shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace telvo::shell {
class AppHandle;
}

namespace telvo::update {

enum class UpdatePhase : std::uint8_t { Idle, Checking, Available, Downloading, Ready, Error };

// "idle", "checking", "available", "downloading", "ready", "error".
const char* update_phase_name(UpdatePhase phase);

struct UpdateStatus {
  std::string current_version;
  std::optional<std::string> new_version;
  std::optional<std::string> notes;
  std::optional<std::string> manual_hint;
  std::optional<std::string> error;
  bool self_installable = false;
  UpdatePhase phase = UpdatePhase::Idle;

  bool operator==(const UpdateStatus&) const = default;
};

// What the user runs to update an installation that cannot update itself;
// none when running as an AppImage.
std::optional<std::string> self_update_hint();

// A fresh, idle record for the running version.
UpdateStatus new_update_status(const std::string& running_version);

// A copy of the status stored in AppState (the last one pushed to the bar);
// when AppState is not registered, a fresh record for the running version.
// Never fails.
UpdateStatus current_update_status(const shell::AppHandle& app);

// The status as the bar takes it: keys in the bar's order, every key present.
nlohmann::ordered_json update_status_value(const UpdateStatus& status);
// The same as compact JSON text.
std::string update_status_json(const UpdateStatus& status);

}  // namespace telvo::update
