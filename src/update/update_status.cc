/*
 * Names, creates, reads and serialises the update status the bar shows. new_update_status fills
 * the fields for this installation from the APPIMAGE environment variable. current_update_status
 * copies the AppState record under its mutex, and update_status_value turns a record into ordered
 * JSON with every key present.
 */
#include "update/update_status.h"

#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/core/application.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"

namespace telvo::update {
namespace {

// Only the presence of APPIMAGE counts; its value is never read.
bool running_as_appimage() { return std::getenv("APPIMAGE") != nullptr; }

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  // An absent value becomes JSON null, so the key is still written.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

const char* update_phase_name(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle:
      return "idle";
    case UpdatePhase::Checking:
      return "checking";
    case UpdatePhase::Available:
      return "available";
    case UpdatePhase::Downloading:
      return "downloading";
    case UpdatePhase::Ready:
      return "ready";
    case UpdatePhase::Error:
      return "error";
  }
  // Reached only for a value outside the enumerators, which falls back to "idle".
  return "idle";
}

std::optional<std::string> self_update_hint() {
  if (running_as_appimage()) return std::nullopt;
  return "sudo pacman -Syu";
}

UpdateStatus new_update_status(const std::string& running_version) {
  UpdateStatus status;
  status.current_version = running_version;
  // self_installable is true exactly when manual_hint is nullopt, so each record has one of the
  // two.
  status.self_installable = running_as_appimage();
  status.manual_hint = self_update_hint();
  status.phase = UpdatePhase::Idle;
  return status;
}

UpdateStatus current_update_status(const shell::AppHandle& app) {
  if (auto state = shell::try_state<state::AppState>(app)) {
    std::lock_guard lock(state->update_mutex);
    // A copy is returned under the lock, so the caller never holds a reference to the shared
    // record.
    return state->update;
  }
  return new_update_status(app.context().version());
}

nlohmann::ordered_json update_status_value(const UpdateStatus& status) {
  nlohmann::ordered_json json;
  json["phase"] = update_phase_name(status.phase);
  json["currentVersion"] = status.current_version;
  json["newVersion"] = optional_text(status.new_version);
  json["notes"] = optional_text(status.notes);
  json["selfInstallable"] = status.self_installable;
  json["manualHint"] = optional_text(status.manual_hint);
  json["error"] = optional_text(status.error);
  return json;
}

std::string update_status_json(const UpdateStatus& status) {
  // An indent of -1 gives compact text, ensure_ascii false keeps non-ASCII as UTF-8, and the
  // replace handler substitutes invalid UTF-8 instead of throwing.
  return update_status_value(status).dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace telvo::update
