// The notification bridge on a real CRM tab: what the page's permission
// requests and notifications lead to, muted and not.
#include "notify/notification_bridge.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../unit/log_capture.h"
#include "auth/auth_state.h"
#include "config/launch_config.h"
#include "log/logger.h"
#include "notify/mute.h"
#include "shell/core/managed_state.h"
#include "shell/views/web_context.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "tabs/tab_webview.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"
#include "webview_test_support.h"

namespace telvo::notify {
namespace {

using shell::test::LoadWatch;
using shell::test::LocalServer;
using shell::test::run_js;
using shell::test::wait_until;
using telvo::testing::literal;

// Writes records to standard error, as the parent test reads them, and keeps
// them so the child can wait for one that a notification thread writes.
class KeptSink final : public log::Sink {
 public:
  bool colour() const override { return false; }
  // Each record goes to standard error with an unbuffered ::write before it is kept, so it reaches
  // the parent test even though the child process ends with _exit.
  void write(std::string_view record) const override {
    ::write(STDERR_FILENO, record.data(), record.size());
    // The lock is needed because a notification thread writes records while the test thread calls
    // has() from wait_until.
    std::lock_guard lock(mutex_);
    records_.emplace_back(record);
  }
  // This is a linear scan for a substring in any kept record. It is cheap enough to be polled as a
  // wait_until predicate.
  static bool has(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (const std::string& record : records_) {
      if (record.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  // These members are static so that the test can query records through the class. The sink
  // instance itself is handed to the logger and owned there.
  static inline std::mutex mutex_;
  static inline std::vector<std::string> records_;
};

// A main window with the CRM tab, on a local server that is the CRM.
class NotificationBridgeTest : public ::testing::Test {
 protected:
  // The order matters: the page route exists before the app is built, and the main window exists
  // before the CRM tab is opened into it.
  void SetUp() override {
    server_.add_html("/", "<!doctype html><title>CRM</title>crm");
    app_.emplace(shell::test::build_app());
    shell::WindowSpec window;
    window.label = "main";
    ASSERT_TRUE(shell::create_window(app(), window).has_value());
    // The CRM may show notifications without asking first: WebKit asks the
    // shell only after a person's gesture, which a script here cannot give
    // (the end-to-end tests ask with one).
    context_ = shell::web_context_for(app(), std::nullopt);
    // This handler is connected before the tab opens, so the permissions WebKit initializes for
    // the page already include the CRM origin.
    permissions_handler_ = g_signal_connect(
        context_, "initialize-notification-permissions",
        G_CALLBACK(+[](WebKitWebContext* context, gpointer origin) {
          // The allowed list holds the CRM origin only, and the disallowed list is empty.
          GList* allowed = g_list_prepend(nullptr, origin);
          webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
          // g_list_free frees only the list cell. The origin stays owned by the fixture until
          // TearDown unrefs it.
          g_list_free(allowed);
        }),
        crm_origin_);

    config::LaunchConfig config;
    // The local server's address must parse, because the optional is dereferenced without a check.
    config.crm_url = *url::Url::parse(server_.url("/"));
    state_ = std::make_shared<state::AppState>(
        std::move(config), "127.0.0.1", auth::TokenState::Missing, std::nullopt,
        theme::fallback_theme(theme::ThemeScheme::Dark), update::new_update_status("0.9.1"));
    // The state is managed before open_tab, so the tab is created with the CRM address already in
    // place.
    shell::manage(app(), state_);
    crm_ = open_tab(tabs::TabKind::Main, "/", "crm");
  }

  // The signal is disconnected before the origin it passes is unrefed, and the window is destroyed
  // before the app handle is reset.
  void TearDown() override {
    g_signal_handler_disconnect(context_, permissions_handler_);
    webkit_security_origin_unref(crm_origin_);
    if (GtkWindow* window = shell::find_window(app(), "main")) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    app_.reset();
  }

  WebKitWebView* open_tab(tabs::TabKind kind, const std::string& path, const char* label) {
    // Only a Main tab is activated. Navigation guarding is on, as for a real tab.
    tabs::TabSpec spec{.start_url = server_.url(path),
                       .title = std::nullopt,
                       .opener = {},
                       .activate = kind == tabs::TabKind::Main,
                       .guard_navigation = true,
                       .kind = kind};
    // EXPECT rather than ASSERT keeps SetUp going, and a missing view comes back as nullptr.
    EXPECT_TRUE(tabs::create_tab_webview(app(), std::move(spec)).has_value());
    WebKitWebView* view = shell::find_webview(app(), label);
    EXPECT_NE(view, nullptr);
    if (view) {
      LoadWatch load(view);
      EXPECT_TRUE(load.wait_first());
    }
    return view;
  }

  const shell::AppHandle& app() const { return *app_; }

  LocalServer server_;
  // This is initialized after server_ because it is declared after it, so server_.url is already
  // valid here.
  WebKitSecurityOrigin* crm_origin_ = webkit_security_origin_new_for_uri(server_.url("/").c_str());
  std::optional<shell::AppHandle> app_;
  WebKitWebContext* context_ = nullptr;
  gulong permissions_handler_ = 0;
  std::shared_ptr<state::AppState> state_;
  WebKitWebView* crm_ = nullptr;
};

// The error code a geolocation request ends with (1: permission denied).
constexpr const char* kAskForPosition =
    "return await new Promise((done) => navigator.geolocation.getCurrentPosition("
    "() => done('position'), (error) => done(String(error.code))));";

TEST_F(NotificationBridgeTest, MutedNotificationsAreLoggedButNotSentAndOtherRequestsAreRefused) {
  // No session bus: a notification that is sent fails and says so.
  const char* old_bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus =
      old_bus ? std::optional<std::string>(old_bus) : std::nullopt;
  // The path names no socket, so sending an unmuted notification fails and logs the WARN record
  // the test waits for.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/telvo-gui-bus", TRUE);
  const auto scenario = [&] {
    // The logger is installed inside the child process only, with notify at debug level, so the
    // parent's standard error sees just these records.
    log::install_logger(std::make_unique<log::Logger>(
        *log::Filter::parse("telvo_desktop::notify=debug"), std::make_unique<KeptSink>()));
    // The geolocation request must be refused with error code 1, which also logs the DEBUG
    // refusal.
    if (run_js(crm_, kAskForPosition) != "1") return false;
    mute_notifications(app(), std::nullopt);
    if (run_js(crm_, "new Notification('Sessiz'); return 'ok';") != "ok") return false;
    // The muted notification is handled off the script's return, so the test waits for its record
    // instead of checking at once.
    if (!wait_until([] { return KeptSink::has("bildirim susturuldu"); })) return false;
    // Unmuted, one that is sent.
    set_mute_deadline(app(), Unmuted{});
    if (run_js(crm_, "new Notification('Sesli', {body: 'b', tag: 't'}); return 'ok';") != "ok")
      return false;
    // The unmuted notification reaches the send attempt, and it fails for lack of a session bus.
    return wait_until([] { return KeptSink::has("OS bildirimi gösterilemedi"); });
  };
  const auto child = [&] {
    const bool ok = scenario();
    // _exit skips stdio flushing, so standard error is flushed by hand first. Exit code 0 means
    // every step held.
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
  };
  // The scenario runs in a child process. It must exit with 0, and its standard error must consist
  // of exactly these records: ids match any number, and the error detail matches anything.
  EXPECT_EXIT(
      child(), ::testing::ExitedWithCode(0),
      telvo::testing::only_records({literal("DEBUG bildirim dışı izin isteği reddedildi "
                                            "kind=WebKitGeolocationPermissionRequest"),
                                    literal("INFO sayfa bildirimi gösteriliyor id=") + "[0-9]+" +
                                        literal(" title=\"Sessiz\" body_len=0 body=\"\" tag=none"),
                                    literal("DEBUG bildirim susturuldu id=") + "[0-9]+",
                                    literal("INFO sayfa bildirimi gösteriliyor id=") + "[0-9]+" +
                                        literal(" title=\"Sesli\" body_len=1 body=\"b\" tag=\"t\""),
                                    literal("WARN OS bildirimi gösterilemedi error=") + ".*"}));
  // The caller's bus address is put back, or removed if there was none, whatever the child did.
  if (saved_bus) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), TRUE);
  } else {
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace telvo::notify
