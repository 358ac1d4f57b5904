#include "badge/unread_badge.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "log/log.h"
#include "manifest/app_context.h"
#include "shell/core/managed_state.h"
#include "shell/notifications/launcher_entry.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tabs/tab_webview.h"
#include "tray/tray_icon.h"

namespace telvo::badge {
namespace {

constexpr std::array<std::string_view, 9> kBadgeImages = {
    "tray_badge_1", "tray_badge_2", "tray_badge_3", "tray_badge_4", "tray_badge_5",
    "tray_badge_6", "tray_badge_7", "tray_badge_8", "tray_badge_9"};
constexpr std::string_view kBadgeImageMore = "tray_badge_9plus";

void apply_to_tray(const shell::AppHandle& app, std::uint32_t count) {
  if (!shell::has_tray(app, tray::kTrayId)) return;
  if (auto set = shell::set_tray_icon(app, tray::kTrayId, tray_image_for(app, count)); !set) {
    TELVO_DEBUG(log::kTargetBadge, "tepsi ikonu ayarlanamadı", {"error", set.error()});
  }
  static_cast<void>(shell::set_tray_tooltip(app, tray::kTrayId, tray_tooltip(count)));
}

}  // namespace

std::string tray_tooltip(std::uint32_t count) {
  if (count == 0) return std::string(tray::kTrayTooltip);
  return std::string(tray::kTrayTooltip) + " \u2014 " + std::to_string(count) + " okunmamış";
}

std::optional<std::string_view> badge_image_name(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  if (count <= kBadgeImages.size()) return kBadgeImages[count - 1];
  return kBadgeImageMore;
}

std::optional<shell::TrayImage> tray_image_for(const shell::AppHandle& app, std::uint32_t count) {
  const auto name = badge_image_name(count);
  if (!name) return tray::app_icon_image(app);
  return shell::decode_tray_image(manifest::embedded_blob(*name));
}

commands::CommandResult report_live_status(commands::IpcCall& call) {
  const auto unread = commands::take_optional_u32(call, "unread");
  if (!unread) return unread.failure();
  if (auto allowed = commands::require_crm_caller(call.caller, commands::kOnlyCrmReports);
      !allowed) {
    return allowed.failure();
  }
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(telvo::state::kNoAppStateError);

  std::uint32_t count = 0;
  {
    std::lock_guard lock(state->crm_unread_mutex);
    if (!*unread) return nullptr;
    count = std::min(**unread, kMaxUnread);
    if (count == state->crm_unread) return nullptr;
    state->crm_unread = count;
  }
  TELVO_DEBUG(log::kTargetCommands, "okunmamış sayısı güncellendi", {"unread", count});
  TELVO_DEBUG(log::kTargetBadge, "okunmamış sayısı uygulanıyor", {"count", count});

  if (shell::find_window(call.app, labels::kMainWindow)) {
    std::optional<std::int64_t> shown;
    if (count > 0) shown = count;
    static_cast<void>(shell::set_window_badge_count(call.app, labels::kMainWindow, shown));
  }
  apply_to_tray(call.app, count);
  if (auto marked = tabs::set_tab_unread(call.app, std::string(labels::kCrm), count); !marked) {
    return marked.failure();
  }
  return nullptr;
}

void register_badge_commands(commands::CommandTable& table) {
  table.add("report_live_status", commands::CommandKind::MainThread, report_live_status);
}

}  // namespace telvo::badge
