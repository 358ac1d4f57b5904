/*
 * Builds the tray icon and its menu once the event loop reports ready, and routes the icon's
 * clicks and the menu's choices to actions for the window, updates, muting, autostart and
 * quitting. on_run_event assembles a TrayBuilder from the helpers here, attaches
 * on_tray_menu_event and on_tray_icon_event as handlers, and starts the tray-host watch before
 * building. Menu choices arrive as the string ids given in tray_menu, so an id renamed there must
 * also be renamed in on_tray_menu_event.
 */
#include "tray/tray_icon.h"

#include <utility>

#include "common/detached_thread.h"
#include "log/log.h"
#include "notify/mute.h"
#include "shell/core/managed_state.h"
#include "shell/tray/tray_host.h"
#include "state/app_state.h"
#include "tray/hide_to_tray.h"
#include "update/update_check.h"
#include "window/main_window.h"

namespace telvo::tray {
namespace {

using shell::TrayMenuEntry;

// Each of the first two steps is skipped quietly when AppState or the single-instance guard is
// absent; exit(0) runs in every case.
void quit_from_tray(const shell::AppHandle& app) {
  TELVO_INFO(log::kTargetTray, "tepsiden çıkış istendi");
  // First: the close handler must let the windows close from now on.
  if (auto state = shell::try_state<state::AppState>(app)) state->quitting = true;
  // A start after this one must not hand over to a process that is ending.
  if (auto* instance = app.single_instance()) instance->release_name();
  app.exit(0);
}

void toggle_autostart(const shell::AppHandle& app) {
  // The new setting is the opposite of what autostart_enabled reports, so a failed read turns
  // autostart on.
  const bool enable = !autostart_enabled(app);
  const auto done = enable ? app.autostart().enable() : app.autostart().disable();
  if (!done) {
    TELVO_WARN(log::kTargetTray, "girişte başlat ayarlanamadı", {"error", done.error()});
    return;
  }
  TELVO_INFO(log::kTargetTray, "girişte başlat değiştirildi", {"enabled", enable});
}

}  // namespace

// Every tray is built under kTrayId, the id that hide_to_tray checks with has_tray.
shell::TrayBuilder new_tray_builder() { return shell::TrayBuilder(std::string(kTrayId)); }

shell::TrayBuilder& tray_builder_tooltip(shell::TrayBuilder& builder) {
  return builder.tooltip(std::string(kTrayTooltip));
}

// The id "autostart" is the one on_tray_menu_event switches on; the app handle is not read.
shell::TrayMenuEntry autostart_menu_item(const shell::AppHandle&, bool checked) {
  return TrayMenuEntry::check_item("autostart", "Girişte Başlat", checked);
}

bool autostart_enabled(const shell::AppHandle& app) {
  const auto enabled = app.autostart().is_enabled();
  // A failed query and a false answer both give false.
  return enabled && *enabled;
}

// Each item id here must match a branch in on_tray_menu_event, or choosing it only logs.
std::vector<shell::TrayMenuEntry> tray_menu(shell::TrayMenuEntry autostart_item) {
  std::vector<TrayMenuEntry> mute = {
      TrayMenuEntry::item("mute_1h", "1 saat"),           TrayMenuEntry::item("mute_8h", "8 saat"),
      TrayMenuEntry::item("mute_forever", "Açana kadar"), TrayMenuEntry::separator(),
      TrayMenuEntry::item("unmute", "Sesi Aç"),
  };
  return {
      TrayMenuEntry::item("show", "Uygulamayı Göster"),
      TrayMenuEntry::item("update", "Güncelleme Kontrolü Yap"),
      TrayMenuEntry::separator(),
      TrayMenuEntry::submenu("mute", "Bildirimleri Sustur", std::move(mute)),
      std::move(autostart_item),
      TrayMenuEntry::separator(),
      TrayMenuEntry::item("quit", "Çıkış Yap"),
  };
}

std::optional<shell::TrayImage> app_icon_image(const shell::AppHandle& app) {
  const manifest::WindowIcon& icon = app.context().default_window_icon();
  // A non-positive side or empty pixel data gives nullopt, and the tray is then built without an
  // image.
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.empty()) return std::nullopt;
  return shell::TrayImage{icon.width, icon.height, icon.rgba};
}

void on_run_event(bool test, const shell::AppHandle& app, const shell::RunEvent& event) {
  // In test mode nothing is built, so no tray and no host watch exist.
  if (event.kind != shell::RunEventKind::Ready || test) return;

  shell::TrayBuilder builder = new_tray_builder();
  // menu_on_left_click(false) keeps the left click for on_tray_icon_event, which shows the window.
  tray_builder_tooltip(builder)
      .menu(tray_menu(autostart_menu_item(app, autostart_enabled(app))))
      .menu_on_left_click(false)
      .on_menu_event(on_tray_menu_event)
      .on_icon_event(on_tray_icon_event);
  if (auto icon = app_icon_image(app)) {
    builder.icon(std::move(*icon));
  } else {
    TELVO_WARN(log::kTargetTray, "uygulama ikonu bulunamadı, tepsi ikonsuz olacak");
  }
  // Closing the window asks this watch whether a tray shows the icon.
  shell::watch_tray_host(app, [app](bool present) { on_tray_host_change(app, present); });
  // On failure this only logs and returns; the host watch set up above stays registered.
  if (auto built = builder.build(app); !built) {
    TELVO_ERROR(log::kTargetRoot, "tepsi ikonu kurulamadı", {"error", built.error()});
    return;
  }
  TELVO_INFO(log::kTargetTray, "tepsi ikonu kuruldu");
}

void on_tray_menu_event(const shell::AppHandle& app, const std::string& id) {
  if (id == "show") {
    window::show_main_window(app);
  } else if (id == "update") {
    // The check waits on the network: on a thread of its own.
    spawn_detached(update::manual_update_check_thread, app);
  } else if (id == "quit") {
    quit_from_tray(app);
  } else if (id == "mute_1h") {
    // Durations are in seconds: 3600 is one hour and 28800 is eight hours; nullopt gives the
    // open-ended mute.
    notify::mute_notifications(app, 3600);
  } else if (id == "mute_8h") {
    notify::mute_notifications(app, 28800);
  } else if (id == "mute_forever") {
    notify::mute_notifications(app, std::nullopt);
  } else if (id == "unmute") {
    // Unmuting writes the Unmuted deadline directly instead of going through mute_notifications.
    notify::set_mute_deadline(app, notify::Unmuted{});
    TELVO_INFO(log::kTargetTray, "bildirimler yeniden açıldı");
  } else if (id == "autostart") {
    toggle_autostart(app);
  } else {
    // An id with no branch does nothing beyond this debug log.
    TELVO_DEBUG(log::kTargetTray, "bilinmeyen tepsi menü öğesi", {"id", id});
  }
}

// Only a left-button release shows the window; presses, other buttons and other event kinds are
// ignored.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::TrayButton::Left &&
      event.state == shell::TrayButtonState::Up) {
    window::show_main_window(app);
  }
}

}  // namespace telvo::tray
