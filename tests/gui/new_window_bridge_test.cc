// The new-window bridge on real tab web views: a page's window.open gets an
// extra tab related to the page, or, when the tab cannot be made, no window.
#include "tabs/new_window_bridge.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../unit/app_state_fixture.h"
#include "../unit/log_capture.h"
#include "auth/auth_state.h"
#include "config/launch_config.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "tabs/tab_state.h"
#include "tabs/tab_webview.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"
#include "webview_test_support.h"

namespace telvo::tabs {
namespace {

using shell::test::LoadWatch;
using shell::test::LocalServer;
using shell::test::run_js;
using shell::test::wait_until;

// A main window and the CRM tab, on a local server that is the CRM.
class NewWindowBridgeTest : public ::testing::Test {
 protected:
  // Serves a CRM page at the root and a second page at /rapor, shows the main window, then manages
  // an AppState whose CRM address is the server's root before making the CRM tab, so that
  // tab_ids() and active() have state to read.
  void SetUp() override {
    server_.add_html("/", "<!doctype html><title>CRM</title>crm");
    server_.add_html("/rapor", "<!doctype html><title>Rapor</title>rapor");
    app_.emplace(shell::test::build_app());
    shell::WindowSpec window;
    window.label = "main";
    window.width = 900;
    window.height = 640;
    ASSERT_TRUE((shell::create_window(app(), window)).has_value());
    gtk_widget_show(GTK_WIDGET(shell::find_window(app(), "main")));

    config::LaunchConfig config;
    config.crm_url = *url::Url::parse(server_.url("/"));
    state_ = std::make_shared<state::AppState>(
        std::move(config), "127.0.0.1", auth::TokenState::Missing, std::nullopt,
        theme::fallback_theme(theme::ThemeScheme::Dark), update::new_update_status("0.9.1"));
    shell::manage(app(), state_);

    TabSpec crm{.start_url = server_.url("/"),
                .title = std::nullopt,
                .opener = {},
                .activate = true,
                .guard_navigation = true,
                .kind = TabKind::Main};
    ASSERT_EQ(create_tab_webview(app(), std::move(crm)).has_value(), true);
    crm_ = shell::find_webview(app(), "crm");
    ASSERT_NE(crm_, nullptr);
    // Waiting for the first load means each test's run_js runs in the loaded CRM page.
    LoadWatch load(crm_);
    ASSERT_TRUE(load.wait_first());
  }

  // The main window is destroyed while the app handle still exists; only then is the handle
  // dropped.
  void TearDown() override {
    if (GtkWindow* window = shell::find_window(app(), "main")) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    app_.reset();
  }

  const shell::AppHandle& app() const { return *app_; }

  std::vector<std::string> tab_ids() { return telvo::testing::tab_ids(*state_); }
  std::string active() { return telvo::testing::active_tab(*state_); }

  LocalServer server_;
  std::optional<shell::AppHandle> app_;
  std::shared_ptr<state::AppState> state_;
  WebKitWebView* crm_ = nullptr;
};

TEST_F(NewWindowBridgeTest, ASameOriginWindowBecomesARelatedActiveExtraTab) {
  // The expected label is one past the counter, so a counter of 4 expects the popup as "tab-5".
  const std::string label = "tab-" + std::to_string(next_extra_tab_number() + 1);
  EXPECT_EQ(run_js(crm_, "window.openedWindow = window.open('/rapor'); return 'ok';"), "ok");
  ASSERT_TRUE(wait_until([&] { return shell::find_webview(app(), label) != nullptr; }));
  WebKitWebView* popup = shell::find_webview(app(), label);
  EXPECT_TRUE(wait_until([&] {
    const char* title = webkit_web_view_get_title(popup);
    return title && std::string(title) == "Rapor";
  }));
  // The new tab is appended after "crm" and becomes the active one, which shows it and hides the
  // CRM view.
  EXPECT_EQ(tab_ids(), (std::vector<std::string>{"crm", label}));
  EXPECT_EQ(active(), label);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popup)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(crm_)));
  // Related to its opener: the page can reach it, and it its opener.
  EXPECT_EQ(webkit_web_view_get_context(popup), webkit_web_view_get_context(crm_));
  EXPECT_EQ(run_js(crm_, "return window.openedWindow.document.title;"), "Rapor");
  EXPECT_EQ(run_js(popup, "return String(window.opener === null);"), "false");
}

TEST_F(NewWindowBridgeTest, ATabThatCannotBeMadeGivesNoWindow) {
  // The labels the bridge's next two tabs would get are taken already.
  const std::uint32_t first = next_extra_tab_number() + 1;
  // Plain hidden views take the two labels; they are no tabs, as the later tab_ids() check of only
  // "crm" shows.
  for (std::uint32_t number : {first, first + 1}) {
    shell::WebViewSpec squatter;
    squatter.label = "tab-" + std::to_string(number);
    squatter.visible = false;
    ASSERT_EQ(shell::create_webview(app(), std::move(squatter)).has_value(), true);
  }
  // This snapshot lets the later comparison show that the refused opens neither added nor removed
  // any view.
  const auto labels = shell::webview_labels(app());
  // A null from window.open is the page's sign that no window was given.
  const auto refused = [&](const char* request) {
    return run_js(crm_, std::string("return String(") + request + " === null);") == "true";
  };

  // What is logged, from a copy of this test in a child process (whose
  // counter starts afresh).
  const std::string warning =
      telvo::testing::literal("WARN yeni sekme açılamadı error=etiket zaten kullanılıyor: tab-") +
      "[0-9]+";
  // Both the form with a URL and the bare window.open() must be refused.
  const auto both_refused = [&] {
    return refused("window.open('/rapor')") && refused("window.open()");
  };
  // The child reruns this test from the start with warnings of the tabs target logged; it must
  // exit with 0 and log exactly two matching records, one per refused open, with any tab number
  // allowed.
  EXPECT_EXIT(telvo::testing::run_logged("telvo_desktop::tabs=warn", both_refused),
              ::testing::ExitedWithCode(0), telvo::testing::only_records({warning, warning}));

  // The same two opens are repeated in this process, whose counter the final check reads.
  EXPECT_TRUE(refused("window.open('/rapor')"));
  EXPECT_TRUE(refused("window.open()"));
  EXPECT_EQ(shell::webview_labels(app()), labels);
  EXPECT_EQ(tab_ids(), std::vector<std::string>{"crm"});
  EXPECT_EQ(active(), "crm");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(crm_)));
  // The failed creations used up their numbers.
  EXPECT_EQ(next_extra_tab_number(), first + 2);
}

}  // namespace
}  // namespace telvo::tabs
