// The offline page in a real web view, served by the app-page scheme with its
// content-security policy, against a bridge whose answers the test gives;
// and retry_connection with real web views for the CRM, chat and mail tabs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "config/launch_config.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "tabs/tab_state.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"
#include "webview_test_support.h"
#include "window/offline_commands.h"

namespace telvo::window {
namespace {

using json = nlohmann::ordered_json;
using shell::test::LoadWatch;
using shell::test::LocalServer;
using shell::test::run_js;
using shell::test::wait_until;

// Installed before the page's script, in place of the shell's bridge: every
// call is recorded and stays pending until the test settles it through
// __offlineTest.settle(cmd, ok, value). Policy violations are counted. With
// `__IPC__` false the bridge is taken away instead.
constexpr const char* kHarness = R"JS(
(() => {
  const test = window.__offlineTest = {calls: [], pending: {}, violations: []};
  document.addEventListener('securitypolicyviolation',
      (e) => test.violations.push(e.violatedDirective + ' ' + e.blockedURI));
  test.settle = (cmd, ok, value) => {
    const call = test.pending[cmd];
    delete test.pending[cmd];
    if (call) (ok ? call.resolve : call.reject)(value);
    return Boolean(call);
  };
  if (!__IPC__) {
    delete window.__telvoIpc;
    return;
  }
  const recorder = {
    invoke(cmd, args) {
      test.calls.push(args === undefined ? [cmd] : [cmd, args]);
      return new Promise((resolve, reject) => { test.pending[cmd] = {resolve, reject}; });
    },
  };
  Object.defineProperty(window, '__telvoIpc', {value: recorder, configurable: true});
})();
)JS";

// What the page shows: host text, button state, status text, and the
// commands sent so far.
constexpr const char* kShown = R"JS(
  await new Promise((done) => setTimeout(done));
  const retry = document.getElementById('retry');
  return JSON.stringify({
    host: document.getElementById('host').textContent,
    disabled: retry.disabled,
    status: document.getElementById('status').textContent,
    calls: window.__offlineTest.calls,
  });
)JS";

// This accepts the optional that run_js returns, including a failed script's nullopt.
json parse(const std::optional<std::string>& text) { return shell::test::parse_json_result(text); }

class OfflineAppTest : public ::testing::Test {
 protected:
  // Every test starts from a main window that holds the views it opens.
  void SetUp() override {
    app_.emplace(shell::test::build_app());
    ASSERT_NE(shell::test::open_main_window(app(), 900, 640, false), nullptr);
  }

  // The window is destroyed while the app handle still exists, and then the app is reset.
  void TearDown() override {
    if (GtkWindow* window = shell::find_window(app(), "main")) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    app_.reset();
  }

  const shell::AppHandle& app() const { return *app_; }

  // A view in the main window that has finished loading `url`.
  WebKitWebView* open(const std::string& label, const std::string& url,
                      std::optional<std::string> script = std::nullopt) {
    shell::WebViewSpec spec;
    spec.label = label;
    spec.url = url;
    spec.initialization_script = std::move(script);
    // The error text is only evaluated when creation failed. After that, the view is looked up by
    // label, and a missing view ends the call with nullptr.
    auto made = shell::create_webview(app(), std::move(spec));
    EXPECT_TRUE(made.has_value()) << made.error();
    WebKitWebView* view = shell::find_webview(app(), label);
    if (!view) return nullptr;
    // The call waits for the first load to finish, so callers can run scripts on the page straight
    // away.
    LoadWatch watch(view);
    EXPECT_TRUE(watch.wait_first()) << url;
    return view;
  }

  std::optional<shell::AppHandle> app_;
};

class OfflinePageTest : public OfflineAppTest {
 protected:
  // The policy check runs only if a page was opened, and it runs before the window and views are
  // destroyed.
  void TearDown() override {
    if (view_) {
      // Nothing on the page may trip the content-security policy.
      EXPECT_EQ(js("return JSON.stringify(__offlineTest.violations);"), "[]");
    }
    OfflineAppTest::TearDown();
  }

  void open_page(bool with_ipc = true) {
    std::string script = kHarness;
    // This replaces the single placeholder, seven characters long. For example, with_ipc false
    // turns "if (!__IPC__)" into "if (!false)", so the harness deletes __telvoIpc and returns
    // before installing the recorder.
    script.replace(script.find("__IPC__"), 7, with_ipc ? "true" : "false");
    // A relative address, which ends up under the app-page scheme (see kOfflineUrl).
    view_ = open("crm", "offline.html", script);
    ASSERT_NE(view_, nullptr);
  }

  std::string js(const std::string& body) {
    // The sentinel text makes a failed script compare unequal to any expected page text.
    return run_js(view_, body).value_or("<script failed>");
  }
  bool settle(const std::string& cmd, bool ok, const json& value) {
    return js("return String(__offlineTest.settle(" + json(cmd).dump() + ", " +
              (ok ? "true" : "false") + ", " + value.dump() + "));") == "true";
  }
  // kShown first awaits a zero timeout, so the page's handlers for a just-settled promise have run
  // before the values are read.
  json shown() { return parse(run_js(view_, kShown)); }
  void click_retry() { js("document.getElementById('retry').click(); return '';"); }

  WebKitWebView* view_ = nullptr;
};

TEST_F(OfflinePageTest, ShowsTheTextsAndTheHostThatCrmTargetAnswers) {
  open_page();
  EXPECT_EQ(js("return document.title;"), "Bağlantı yok");
  EXPECT_EQ(js("return document.documentElement.lang;"), "tr");
  // The source's line break inside the paragraph reads as one space.
  EXPECT_EQ(js("return document.querySelector('main.card').innerText.trim();"),
            "CRM'e ulaşılamıyor\n\nCRM adresine bağlanılamadı. İnternet bağlantınızı kontrol "
            "edip yeniden deneyin.\n\nYeniden dene");
  EXPECT_EQ(parse(js(R"(
    const status = document.getElementById('status');
    const retry = document.getElementById('retry');
    return JSON.stringify([status.getAttribute('role'), status.getAttribute('aria-live'),
                           status.className, retry.type]);)")),
            json({"status", "polite", "status", "button"}));

  // Asked once, with no arguments; until it answers the page shows "CRM".
  EXPECT_EQ(
      shown(),
      json({{"host", "CRM"}, {"disabled", false}, {"status", ""}, {"calls", {{"crm_target"}}}}));
  ASSERT_TRUE(settle("crm_target", true, "10.20.30.40"));
  EXPECT_EQ(shown()["host"], "10.20.30.40");
}

// Each case opens a fresh crm view, so crm_target is asked again. The previous view's policy check
// happens here, because TearDown checks only the last view.
TEST_F(OfflinePageTest, KeepsCrmWhenTheTargetIsEmptyOrFails) {
  const struct {
    bool ok;
    json value;
  } cases[] = {{true, ""}, {true, nullptr}, {false, "yetkisiz"}};
  for (const auto& c : cases) {
    if (view_) {
      EXPECT_EQ(js("return JSON.stringify(__offlineTest.violations);"), "[]");
      // The old view is closed before the same label is opened again.
      shell::close_webview(app(), "crm");
    }
    open_page();
    ASSERT_TRUE(settle("crm_target", c.ok, c.value));
    EXPECT_EQ(shown()["host"], "CRM") << c.value;
  }
}

TEST_F(OfflinePageTest, RetryShowsProgressThenTheOutcome) {
  open_page();
  ASSERT_TRUE(settle("crm_target", true, "crm.example.com"));

  // While the shell probes, the button is off and a second click sends
  // nothing.
  click_retry();
  click_retry();
  // Only one retry_connection is recorded although the button was clicked twice, together with the
  // initial crm_target call.
  const json calls = {{"crm_target"}, {"retry_connection"}};
  EXPECT_EQ(shown(), json({{"host", "crm.example.com"},
                           {"disabled", true},
                           {"status", "Bağlantı deneniyor…"},
                           {"calls", calls}}));

  // Resolving with false means the CRM is still unreachable, so the button comes back on with that
  // message.
  ASSERT_TRUE(settle("retry_connection", true, false));
  EXPECT_EQ(shown(), json({{"host", "crm.example.com"},
                           {"disabled", false},
                           {"status", "Hâlâ ulaşılamıyor."},
                           {"calls", calls}}));

  click_retry();
  // A rejection's text is shown after the "Hata: " prefix.
  ASSERT_TRUE(settle("retry_connection", false, "crm webview'ı bulunamadı"));
  EXPECT_EQ(shown()["status"], "Hata: crm webview'ı bulunamadı");
  EXPECT_EQ(shown()["disabled"], false);

  // Reached: the shell replaces the page; the button stays off.
  click_retry();
  ASSERT_TRUE(settle("retry_connection", true, true));
  const json last = shown();
  EXPECT_EQ(last["disabled"], true);
  EXPECT_EQ(last["status"], "Bağlantı deneniyor…");
  // Four calls in all: crm_target plus the three retry clicks that each sent one command.
  EXPECT_EQ(last["calls"].size(), 4u);
}

TEST_F(OfflinePageTest, WithoutTheBridgeTheRetryFailsVisibly) {
  // Without a bridge, crm_target cannot be asked and the retry fails at once. rfind with position
  // 0 is a prefix check on "Hata: ".
  open_page(/*with_ipc=*/false);
  click_retry();
  const json page = shown();
  EXPECT_EQ(page["host"], "CRM");
  EXPECT_EQ(page["disabled"], false);
  EXPECT_EQ(page["status"].get<std::string>().rfind("Hata: ", 0), 0u) << page;
}

TEST_F(OfflinePageTest, CardSitsInTheMiddleInTheFixedDarkPalette) {
  open_page();
  const std::string layout_text = js(R"(
    const card = document.querySelector('.card').getBoundingClientRect();
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return JSON.stringify({
      dx: Math.round(card.left + card.width / 2 - innerWidth / 2),
      dy: Math.round(card.top + card.height / 2 - innerHeight / 2),
      body: [style('body').backgroundColor, style('body').color, style('body').fontSize],
      card: [style('.card').backgroundColor, style('.card').borderTopColor,
             style('.card').borderTopWidth, style('.card').borderTopLeftRadius,
             style('.card').maxWidth],
      muted: style('p').color,
      host: [style('#host').color, style('#host').fontFamily],
      button: [style('#retry').backgroundColor, style('#retry').color,
               style('#retry').fontWeight],
    });)");
  const json layout = parse(layout_text);
  ASSERT_TRUE(layout.is_object()) << layout_text;
  // dx and dy are the rounded offsets of the card's centre from the viewport's centre. A tolerance
  // of one pixel absorbs the rounding of odd sizes.
  EXPECT_LE(std::abs(layout["dx"].get<int>()), 1) << layout;
  EXPECT_LE(std::abs(layout["dy"].get<int>()), 1) << layout;
  // Computed styles come back as rgb() strings and pixel values, whatever notation the stylesheet
  // uses.
  EXPECT_EQ(layout["body"], json({"rgb(16, 16, 16)", "rgb(247, 249, 252)", "14px"}));
  EXPECT_EQ(layout["card"], json({"rgb(47, 47, 47)", "rgb(69, 69, 69)", "1px", "14px", "460px"}));
  EXPECT_EQ(layout["muted"], "rgb(199, 210, 226)");
  EXPECT_EQ(layout["host"],
            json({"rgb(247, 249, 252)", "\"IBM Plex Mono\", ui-monospace, monospace"}));
  EXPECT_EQ(layout["button"], json({"rgb(245, 159, 11)", "rgb(17, 17, 17)", "600"}));

  // The status line has its room before it says anything: a message does
  // not move the card.
  const std::string height = "return String(document.querySelector('.card').offsetHeight);";
  // This is the card's height before any status text. After a "still unreachable" message it must
  // not have changed.
  const std::string before = js(height);
  click_retry();
  ASSERT_TRUE(settle("retry_connection", true, false));
  EXPECT_EQ(js(height), before);
  // The button is fully opaque once the failed retry has settled. The next click leaves a retry
  // pending and dims it to 0.6.
  EXPECT_EQ(js("return getComputedStyle(document.getElementById('retry')).opacity;"), "1");
  click_retry();
  EXPECT_EQ(js("return getComputedStyle(document.getElementById('retry')).opacity;"), "0.6");
}

// retry_connection with real views: a local HTTP server plays the CRM.
class RetryConnectionTest : public OfflineAppTest {
 protected:
  void SetUp() override {
    OfflineAppTest::SetUp();
    // Each path serves a page whose title is the path, so the test can tell which page loaded
    // where.
    for (const char* path : {"/", "/chat", "/mail"}) {
      server_.add_html(path, std::string("<!doctype html><title>") + path + "</title>");
    }
  }

  // The state, with the tabs `labels` listed and `active` shown.
  std::shared_ptr<state::AppState> manage_state(const std::string& crm_url, bool test) {
    // The state carries the CRM address and the test flag that retry_connection reads. It is
    // registered with the app and returned so the test can edit its tab list.
    config::LaunchConfig config;
    config.crm_url = *url::Url::parse(crm_url);
    config.test = test;
    auto state = std::make_shared<state::AppState>(
        std::move(config), "crm", auth::TokenState::Missing, std::nullopt,
        theme::fallback_theme(theme::ThemeScheme::Dark), update::new_update_status("0.9.1"));
    shell::manage(app(), state);
    return state;
  }

  // A tab on the offline page, listed in the state's tab list.
  void add_tab(state::AppState& state, const std::string& id, tabs::TabKind kind) {
    // The view is labelled with the tab id, starts on the offline page, and is listed under
    // tabs_mutex as retry_connection expects.
    ASSERT_NE(open(id, "offline.html"), nullptr);
    std::lock_guard lock(state.tabs_mutex);
    state.tabs.tabs.push_back(tabs::Tab{id, id, 0, false, kind});
  }

  // Only the offline commands are registered, and the call comes from "crm" with an empty argument
  // object. The reply writes into answer, so a resolution with "true" gives {"ok": true} and a
  // rejection with text T gives {"error": T}. The answer stays "unanswered" if no reply comes.
  json call(const std::string& name) {
    commands::CommandTable table;
    register_offline_commands(table);
    json answer = "unanswered";
    commands::IpcCall call{
        name, json::object(), "crm", app(), shell::IpcReply([&](bool resolved, std::string text) {
          answer = json{{resolved ? "ok" : "error", resolved ? json::parse(text) : json(text)}};
        })};
    // The handler's result settles the reply synchronously. The command name must be registered,
    // because find's result is not checked.
    call.reply.settle(table.find(name)->handler(call));
    return answer;
  }

  // Returns an empty string when the view is missing or has no address yet.
  std::string uri(const std::string& label) {
    WebKitWebView* view = shell::find_webview(app(), label);
    const char* text = view ? webkit_web_view_get_uri(view) : nullptr;
    return text ? text : "";
  }
  bool wait_for_uri(const std::string& label, const std::string& expected) {
    return wait_until([&] { return uri(label) == expected; });
  }
  bool visible(const std::string& label) {
    return gtk_widget_get_visible(GTK_WIDGET(shell::find_webview(app(), label))) != FALSE;
  }

  LocalServer server_;
};

// This is where offline.html ends up, so a tab still here was not reloaded.
constexpr const char* kOfflineUrl = "telvo-app://localhost/offline.html";

// In test mode every listed tab reloads its kind's page. The active tab moves from mail to crm,
// and only the crm view stays visible.
TEST_F(RetryConnectionTest, ReachedBringsEveryTabBackAndShowsTheCrmTab) {
  auto state = manage_state(server_.url("/"), /*test=*/true);
  add_tab(*state, "chat", tabs::TabKind::Chat);
  add_tab(*state, "mail", tabs::TabKind::Mail);
  add_tab(*state, "crm", tabs::TabKind::Main);
  {
    std::lock_guard lock(state->tabs_mutex);
    state->tabs.active = "mail";
  }

  EXPECT_EQ(call("retry_connection"), json({{"ok", true}}));
  EXPECT_TRUE(wait_for_uri("crm", server_.url("/"))) << uri("crm");
  EXPECT_TRUE(wait_for_uri("chat", server_.url("/chat"))) << uri("chat");
  EXPECT_TRUE(wait_for_uri("mail", server_.url("/mail"))) << uri("mail");
  {
    std::lock_guard lock(state->tabs_mutex);
    EXPECT_EQ(state->tabs.active, "crm");
  }
  EXPECT_TRUE(visible("crm"));
  EXPECT_FALSE(visible("chat"));
  EXPECT_FALSE(visible("mail"));
}

TEST_F(RetryConnectionTest, OutsideTestModeOnlyTheCrmTabLoads) {
  auto state = manage_state(server_.url("/"), /*test=*/false);
  add_tab(*state, "crm", tabs::TabKind::Main);
  EXPECT_EQ(call("retry_connection"), json({{"ok", true}}));
  EXPECT_TRUE(wait_for_uri("crm", server_.url("/"))) << uri("crm");
  // Outside test mode the chat and mail pages are never even requested from the server.
  EXPECT_FALSE(server_.requested("/chat"));
  EXPECT_FALSE(server_.requested("/mail"));
}

TEST_F(RetryConnectionTest, UnreachableLeavesTheTabsAlone) {
  std::string closed;
  {
    // The server is destroyed at the end of this scope, so its address has nothing listening and
    // the probe fails.
    LocalServer gone;
    closed = gone.url("/");
  }
  auto state = manage_state(closed, /*test=*/true);
  add_tab(*state, "chat", tabs::TabKind::Chat);
  add_tab(*state, "crm", tabs::TabKind::Main);
  {
    std::lock_guard lock(state->tabs_mutex);
    state->tabs.active = "chat";
  }
  EXPECT_EQ(call("retry_connection"), json({{"ok", false}}));
  // Give a wrongly started load the time to show.
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(uri("crm"), kOfflineUrl);
  EXPECT_EQ(uri("chat"), kOfflineUrl);
  std::lock_guard lock(state->tabs_mutex);
  EXPECT_EQ(state->tabs.active, "chat");
}

TEST_F(RetryConnectionTest, WithoutTheCrmViewFailsAndReloadsNothing) {
  auto state = manage_state(server_.url("/"), /*test=*/true);
  add_tab(*state, "chat", tabs::TabKind::Chat);
  // With no crm view the command rejects with this text, and the chat tab still shows the offline
  // page.
  EXPECT_EQ(call("retry_connection"), json({{"error", "crm webview'ı bulunamadı"}}));
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(uri("chat"), kOfflineUrl);
  EXPECT_FALSE(server_.requested("/chat"));
}

}  // namespace
}  // namespace telvo::window
