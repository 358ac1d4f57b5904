/*
 * Runs update checks against the release feed and publishes each step as an UpdateStatus in
 * AppState for the bar. check_for_update publishes Checking and builds an updater whose comparator
 * also keeps a file with the highest version ever offered. It then publishes Available, Idle or
 * Error from the outcome. update_check_loop repeats this on a background thread and
 * manual_update_check_thread runs it once from the tray. Both can run at the same time, and
 * publish_update_status serialises their writes with AppState's update_mutex.
 */
#include "update/update_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <iterator>
#include <mutex>

#include <system_error>
#include <thread>

#include "common/detached_thread.h"
#include "files/whole_file.h"
#include "log/log.h"
#include "log/utf8.h"
#include "shell/core/file_write.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "state/changes.h"
#include "version/semver.h"
#include "window/main_window.h"

namespace telvo::update {
namespace {

// The first check waits 20 seconds; 21600 seconds (six hours) pass between the end of one check
// and the start of the next.
constexpr std::chrono::seconds kFirstCheckDelay{20};
constexpr std::chrono::seconds kCheckInterval{21600};
constexpr std::chrono::seconds kRequestLimit{10};
// A version is a few dozen bytes; a mark file much larger is not ours.
constexpr std::streamsize kMaxMarkBytes = 4096;

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  // The substring runs from the first to the last non-space byte inclusive: "  1.2.3\n" keeps
  // "1.2.3".
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::optional<version::Version> read_mark(const std::filesystem::path& file) {
  const std::optional<std::string> read =
      files::read_whole_file(file, static_cast<std::size_t>(kMaxMarkBytes) + 1);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // Oversized or non-UTF-8 content is treated like a missing mark.
  if (text.size() > static_cast<std::size_t>(kMaxMarkBytes) || !log::is_valid_utf8(text)) {
    return std::nullopt;
  }
  return version::parse_version(trim(text));
}

std::optional<std::filesystem::path> config_folder(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return std::nullopt;
  return state->config.config_dir;
}

}  // namespace

void publish_update_status(const shell::AppHandle& app, const UpdateStatus& status) {
  if (auto state = shell::try_state<state::AppState>(app)) {
    std::lock_guard lock(state->update_mutex);
    // An equal status returns before the announcement, so repeated identical checks do not notify
    // the bar; the lock is released before announce runs.
    if (state->update == status) return;
    state->update = status;
  }
  state::announce(app, state::Change::Update);
}

Result<shell::Updater> build_updater(const shell::AppHandle& app) {
  std::optional<std::filesystem::path> folder = config_folder(app);
  return shell::updater_builder(app)
      .version_comparator(
          [folder](const std::string& running, const shell::ReleaseRecord& offered) {
            return compare_with_high_water_mark(folder, running, offered);
          })
      .timeout(kRequestLimit)
      .build();
}

bool compare_with_high_water_mark(const std::optional<std::filesystem::path>& config_dir,
                                  const std::string& running_version,
                                  const shell::ReleaseRecord& offered) {
  const std::optional<version::Version> offer = version::parse_version(offered.version);
  // An offered version that cannot be parsed is never treated as an update.
  if (!offer) return false;
  if (config_dir) {
    const std::optional<version::Version> mark = read_mark(*config_dir / kHighWaterMarkFile);
    // With no readable mark the offer ranks higher (1), so the first parsable offer becomes the
    // mark; an equal offer (0) neither warns nor rewrites.
    const int against_mark = mark ? version::compare_versions(*offer, *mark) : 1;
    if (against_mark < 0) {
      TELVO_WARN(log::kTargetUpdate,
                 "yayın sunucusu daha önce gördüğümüzden ESKİ bir sürüm bildiriyor — sürüm geri "
                 "çekilmiş olabilir ya da araya giren biri vardır",
                 {"advertised", version::version_text(*offer)},
                 {"previously_seen", version::version_text(*mark)});
    } else if (against_mark > 0) {
      // A failed write is logged at debug level only and does not change the result.
      if (auto written = shell::write_file_whole(*config_dir, kHighWaterMarkFile,
                                                 version::version_text(*offer));
          !written) {
        TELVO_DEBUG(log::kTargetUpdate, "sürüm işareti yazılamadı", {"error", written.error()});
      }
    }
  }
  const std::optional<version::Version> running = version::parse_version(running_version);
  // Example: an offer of 1.4.0 against a running 1.3.2 gives true; a running version that cannot
  // be parsed gives false.
  return running && version::compare_versions(*offer, *running) > 0;
}

void check_for_update(const shell::AppHandle& app) {
  const std::string running = app.context().version();
  UpdateStatus checking = new_update_status(running);
  checking.phase = UpdatePhase::Checking;
  // Checking is published before the network work begins, so the bar can show progress while it
  // runs.
  publish_update_status(app, checking);

  // Both branches below assign outcome, so this initial failure is never read.
  Result<std::optional<shell::ReleaseOffer>> outcome = fail("");
  if (auto updater = build_updater(app)) {
    outcome = updater->check();
  } else {
    outcome = updater.failure();
  }

  UpdateStatus result = new_update_status(running);
  // Three outcomes: a release is offered, the check succeeds with nothing offered (the status
  // stays Idle), or the check fails and its text goes into error.
  if (outcome && *outcome) {
    const shell::ReleaseRecord& release = (*outcome)->release;
    TELVO_INFO(log::kTargetUpdate, "güncelleme bulundu", {"new", release.version},
               {"current", running});
    result.phase = UpdatePhase::Available;
    result.new_version = release.version;
    result.notes = release.notes;
  } else if (outcome) {
    TELVO_DEBUG(log::kTargetUpdate, "güncelleme yok", {"current", running});
  } else {
    TELVO_WARN(log::kTargetUpdate, "güncelleme kontrolü başarısız", {"error", outcome.error()});
    result.phase = UpdatePhase::Error;
    result.error = outcome.error();
  }
  publish_update_status(app, result);
}

void update_check_loop(shell::AppHandle app) {
  std::this_thread::sleep_for(kFirstCheckDelay);
  for (;;) {
    check_for_update(app);
    // The interval is counted from the end of each check, so a slow check pushes the later ones
    // back.
    std::this_thread::sleep_for(kCheckInterval);
  }
}

void start_update_thread(const shell::AppHandle& app) { spawn_detached(update_check_loop, app); }

void manual_update_check_thread(shell::AppHandle app) {
  TELVO_INFO(log::kTargetTray, "elle güncelleme kontrolü");
  check_for_update(app);
  // This reads the stored status back, which a concurrent periodic check may also have written;
  // the window comes forward whenever the stored phase is Available.
  if (current_update_status(app).phase == UpdatePhase::Available) window::show_main_window(app);
}

}  // namespace telvo::update
