/*
 * Shows or hides the count on the application's launcher entry by emitting the LauncherEntry
 * Update signal on the shared session-bus connection, after checking the main thread and that the
 * named window exists; the entry is named from the application identifier.
 */
#include "shell/notifications/launcher_entry.h"

#include <gio/gio.h>

#include "shell/core/app_shared.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {
namespace {

constexpr char kLauncherEntryPath[] = "/com/canonical/unity/launcherentry/telvo";

}  // namespace

std::string launcher_entry_uri(std::string_view identifier) {
  return "application://" + std::string(identifier) + ".desktop";
}

GVariant* launcher_entry_update(std::string_view uri, std::optional<std::int64_t> count) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // Without a count, 0 is sent with count-visible false, which hides the badge.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  const std::string text(uri);
  return g_variant_new("(sa{sv})", text.c_str(), &properties);
}

Result<void> set_window_badge_count(const AppHandle& app, std::string_view label,
                                    std::optional<std::int64_t> count) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return fail("rozet ana iş parçacığı dışında ayarlanamaz");
  if (!shared.windows.find_window(label)) return fail("pencere bulunamadı: " + std::string(label));
  ErrorPtr error;
  auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail("oturum veri yoluna bağlanılamadı: " + error.message());
  const std::string interface(kLauncherEntryInterface);
  // A null destination broadcasts the signal, and the floating body built here is consumed by the
  // emit call.
  if (!g_dbus_connection_emit_signal(
          bus.get(), nullptr, kLauncherEntryPath, interface.c_str(), "Update",
          launcher_entry_update(launcher_entry_uri(shared.context.identifier()), count),
          error.out())) {
    return fail("başlatıcı rozeti gönderilemedi: " + error.message());
  }
  return {};
}

}  // namespace telvo::shell
