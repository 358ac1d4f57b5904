/*
 * Keeps the notification mute in AppState's mute variant, guarded by its mutex. mute_notifications
 * turns a second count into a steady-clock deadline, or into a mute with no end, and
 * set_mute_deadline stores it. notifications_muted reads the state and clears a passed deadline on
 * the first check after it. Without a managed AppState, setting does nothing and reading reports
 * unmuted.
 */
#include "notify/mute.h"

#include <mutex>

#include "log/log.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"

namespace telvo::notify {
namespace {

// `now + seconds`, held at the clock's far end rather than wrapping round
// into the past for a count too large to add.
MuteClock::time_point deadline_after(MuteClock::time_point now, std::uint64_t seconds) {
  using Rep = MuteClock::duration::rep;
  // room is the whole seconds left before the clock's maximum. duration_cast truncates it, so a
  // count equal to room is clamped too, and adding it cannot overflow.
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(MuteClock::time_point::max() - now);
  if (seconds >= static_cast<std::uint64_t>(room.count())) return MuteClock::time_point::max();
  return now + std::chrono::duration_cast<MuteClock::duration>(
                   std::chrono::seconds(static_cast<Rep>(seconds)));
}

}  // namespace

void mute_notifications(const shell::AppHandle& app, std::optional<std::uint64_t> seconds,
                        MuteClock::time_point now) {
  if (seconds) {
    set_mute_deadline(app, Until{deadline_after(now, *seconds)});
    TELVO_INFO(log::kTargetTray, "bildirimler susturuldu", {"seconds", *seconds});
  } else {
    set_mute_deadline(app, Forever{});
    TELVO_INFO(log::kTargetTray, "bildirimler açana kadar susturuldu");
  }
}

void set_mute_deadline(const shell::AppHandle& app, MuteState state) {
  auto app_state = shell::try_state<state::AppState>(app);
  if (!app_state) return;
  std::lock_guard lock(app_state->mute_mutex);
  app_state->mute = state;
}

bool notifications_muted(const shell::AppHandle& app, MuteClock::time_point now) {
  auto app_state = shell::try_state<state::AppState>(app);
  if (!app_state) return false;
  std::lock_guard lock(app_state->mute_mutex);
  if (std::holds_alternative<Forever>(app_state->mute)) return true;
  const auto* until = std::get_if<Until>(&app_state->mute);
  if (!until) return false;
  // Expiry is only noticed here: after the deadline the state stays Until until a check resets it.
  if (now < until->deadline) return true;
  app_state->mute = Unmuted{};
  return false;
}

}  // namespace telvo::notify
