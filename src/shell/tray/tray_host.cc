/*
 * Tells whether the desktop can show tray icons, and reports when that changes. A TrayHostWatch is
 * created on first use on the session bus and kept in the application's shared state. It
 * subscribes to the StatusNotifier watcher's signals and watches the watcher's bus name. When the
 * name appears, or a host unregisters, it reads the watcher's IsStatusNotifierHostRegistered
 * property; when a host registers or the name vanishes, it sets its flag directly. Each change of
 * that flag calls the listeners with present(), which also accepts an XEmbed tray manager found
 * through the X11 selection owner; without a session bus only that XEmbed check is used.
 */
#include "shell/tray/tray_host.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app_shared.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

namespace {

// The bus name and the interface share the same text; the signal subscription filters on sender
// name, object path and interface together.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";

// An XEmbed tray manager owns the selection "_NET_SYSTEM_TRAY_S<screen>".
// libX11 is the one GDK runs on; its functions are looked up, not linked.
bool xembed_tray_present() {
  // On Wayland, or with no display, there is no X selection to ask, so no XEmbed tray is reported.
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  using InternAtom = unsigned long (*)(Display*, const char*, int);
  using GetSelectionOwner = unsigned long (*)(Display*, unsigned long);
  // The static locals mean the lookup happens once per process; if libX11 is not loaded, the
  // lookup yields null and the check below returns false.
  static auto intern_atom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
  static auto selection_owner =
      reinterpret_cast<GetSelectionOwner>(dlsym(RTLD_DEFAULT, "XGetSelectionOwner"));
  if (!intern_atom || !selection_owner) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // For screen 0 the selection name is "_NET_SYSTEM_TRAY_S0".
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  // Passing False creates the atom if it is missing, so a present tray is known only by a nonzero
  // owner window.
  const unsigned long atom = intern_atom(xdisplay, name.c_str(), False);
  return atom != 0 && selection_owner(xdisplay, atom) != 0;
}

}  // namespace

// Holds the bus subscriptions and the cached StatusNotifier-host flag. It must be owned by a
// shared_ptr before start(), because every GLib callback carries a heap weak_ptr made from
// weak_from_this().
class TrayHostWatch : public std::enable_shared_from_this<TrayHostWatch> {
 public:
  explicit TrayHostWatch(GObjectPtr<GDBusConnection> connection)
      : connection_(std::move(connection)) {}

  // Unsubscribing stops further callbacks; GLib then frees the weak_ptrs it held through
  // release_weak.
  ~TrayHostWatch() {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (subscription_id_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_id_);
  }

  // Each registration gets its own heap weak_ptr, because each one is freed separately by its own
  // destroy notify. A callback that arrives after the watch is gone finds an expired pointer and
  // does nothing.
  void start() {
    auto* weak = new std::weak_ptr<TrayHostWatch>(weak_from_this());
    // A null member argument receives every signal of the interface on that path from the watcher.
    subscription_id_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, weak, release_weak);
    weak = new std::weak_ptr<TrayHostWatch>(weak_from_this());
    // on_appeared also fires when the watcher already owns the name, so the first answer comes
    // from ask_watcher.
    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName,
                                               G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                               on_vanished, weak, release_weak);
  }

  // Listeners are never removed. They are called on later changes only, never with the state at
  // the moment they are added.
  void add_listener(std::function<void(bool)> listener) {
    listeners_.push_back(std::move(listener));
  }

  // The XEmbed part is polled on each call rather than cached, so an XEmbed tray coming or going
  // does not notify listeners by itself.
  bool present() const { return status_notifier_host_ || xembed_tray_present(); }

 private:
  static void release_weak(gpointer data) {
    delete static_cast<std::weak_ptr<TrayHostWatch>*>(data);
  }

  // Returns null once the watch has been destroyed.
  static std::shared_ptr<TrayHostWatch> lock(gpointer data) {
    return static_cast<std::weak_ptr<TrayHostWatch>*>(data)->lock();
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    if (auto self = lock(data)) self->ask_watcher();
  }

  // Without a watcher no StatusNotifier host can be registered.
  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    if (auto self = lock(data)) self->set_host(false);
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer data) {
    auto self = lock(data);
    if (!self) return;
    const std::string name(signal);
    if (name == "StatusNotifierHostRegistered") {
      self->set_host(true);
    } else if (name == "StatusNotifierHostUnregistered") {
      // Another host may still be there.
      self->ask_watcher();
    }
  }

  // Reads IsStatusNotifierHostRegistered.
  void ask_watcher() {
    // The asynchronous call has no destroy notify, so on_answer takes ownership of this pointer
    // and frees it, even when the watch is already gone.
    auto* weak = new std::weak_ptr<TrayHostWatch>(weak_from_this());
    g_dbus_connection_call(
        connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_answer, weak);
  }

  // The call is finished before locking, so the result is consumed on every path. The reply is a
  // "(v)" boxing a boolean; an error, or a value of another type, counts as no host.
  static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<TrayHostWatch>> weak(
        static_cast<std::weak_ptr<TrayHostWatch>*>(data));
    ErrorPtr error;
    GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    auto self = weak->lock();
    if (!self) return;
    bool registered = false;
    if (reply) {
      GVariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
      GVariantPtr value(g_variant_get_variant(boxed.get()));
      registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                   g_variant_get_boolean(value.get());
    }
    self->set_host(registered);
  }

  // Listeners fire only when the StatusNotifier flag changes; a repeated "registered" signal calls
  // nobody. They receive present(), so when a host leaves while an XEmbed tray exists they are
  // told true again.
  void set_host(bool registered) {
    if (registered == status_notifier_host_) return;
    status_notifier_host_ = registered;
    const bool now = present();
    for (const auto& listener : listeners_) listener(now);
  }

  GObjectPtr<GDBusConnection> connection_;
  guint watch_id_ = 0;
  guint subscription_id_ = 0;
  bool status_notifier_host_ = false;
  std::vector<std::function<void(bool)>> listeners_;
};

namespace {

// The watch, started on first use; none without a session bus.
TrayHostWatch* host_watch(AppShared& shared) {
  if (shared.tray_host) return shared.tray_host.get();
  // A failed connection is remembered for the whole process, not per application, so later calls
  // skip g_bus_get_sync.
  static bool no_bus = false;
  if (no_bus) return nullptr;
  ErrorPtr error;
  auto connection =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!connection) {
    no_bus = true;
    return nullptr;
  }
  // The watch is stored in a shared_ptr before start(), so weak_from_this() has an owner to point
  // at.
  shared.tray_host = std::make_shared<TrayHostWatch>(std::move(connection));
  shared.tray_host->start();
  return shared.tray_host.get();
}

}  // namespace

void watch_tray_host(const AppHandle& app, std::function<void(bool present)> on_change) {
  AppShared& shared = *app.shared();
  // Off the main thread the call is silently ignored.
  if (!shared.on_main_thread()) return;
  if (TrayHostWatch* watch = host_watch(shared)) watch->add_listener(std::move(on_change));
}

bool tray_host_present(const AppHandle& app) {
  AppShared& shared = *app.shared();
  if (!shared.on_main_thread()) return false;
  TrayHostWatch* watch = host_watch(shared);
  // Without a session bus, only an XEmbed tray can be detected.
  return watch ? watch->present() : xembed_tray_present();
}

}  // namespace telvo::shell
