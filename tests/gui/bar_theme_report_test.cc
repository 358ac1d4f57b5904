// A CRM page's report reaches the real bar page: `report_page_state` stores
// the derived theme and pushes it to the "bar" web view, which loads bar.html
// through the app-page scheme and boots through the shell's own bridge and
// the real `bar_ready`.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "bar/bar_boot.h"
#include "bar/bar_listener.h"
#include "bar/bar_protocol.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "main/command_wiring.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "theme/theme.h"
#include "theme/theme_commands.h"
#include "update/update_status.h"
#include "url/url.h"
#include "webview_test_support.h"

namespace telvo::theme {
namespace {

using json = nlohmann::ordered_json;
using shell::test::run_js;
using shell::test::wait_until;

class BarThemeReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* made = g_dir_make_tmp("telvo-bar-theme-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    config_root_ = shell::GCharPtr(made).str();

    commands::CommandTable table;
    bar::register_bar_commands(table);
    register_theme_commands(table);
    shell::Builder builder;
    builder.invoke_handler(command_invoke_handler(std::move(table)));
    auto built = builder.build(manifest::app_context(manifest::embedded_asset_table()), 0, nullptr);
    ASSERT_TRUE(built.has_value());
    app_.emplace(std::move(*built));

    config::LaunchConfig config;
    config.crm_url = *url::Url::parse("https://crm.example");
    config.config_dir = config_root_ / "test";
    state_ = std::make_shared<state::AppState>(
        std::move(config), "crm.example", auth::TokenState::Missing, std::nullopt,
        fallback_theme(ThemeScheme::Dark), update::new_update_status("0.9.1"));
    state_->tabs.tabs = {{.id = "crm", .title = "Telvo CRM", .kind = tabs::TabKind::Main},
                         {.id = "tab-1", .title = "Rapor", .kind = tabs::TabKind::Extra}};
    state_->tabs.active = "crm";
    shell::manage(*app_, state_);
    // As set-up does: the bar follows the announced changes.
    bar::listen_for_changes(*app_);

    shell::WindowSpec window;
    window.label = "main";
    window.width = 1280;
    window.height = 36;
    window.decorations = false;
    ASSERT_TRUE((shell::create_window(*app_, window)).has_value());
    shell::WebViewSpec spec;
    spec.label = "bar";
    spec.url = "bar.html";
    ASSERT_TRUE((shell::create_webview(*app_, std::move(spec))).has_value());
    view_ = shell::find_webview(*app_, "bar");
    ASSERT_NE(view_, nullptr);
    // Booted with the stored theme and the tab list through bar_ready.
    ASSERT_TRUE(
        wait_js("document.documentElement.dataset.themeSource === 'fallback' &&"
                " document.querySelectorAll('#tabs .tab').length === 2"));
    // Count what the shell hands to the page from here on.
    js("const apply = window.__telvoApply; window.__applied = [];"
       "window.__telvoApply = (kind, payload) => { __applied.push(kind); apply(kind, payload); };"
       "return '';");
  }

  void TearDown() override {
    if (app_) {
      if (GtkWindow* window = shell::find_window(*app_, "main")) {
        gtk_widget_destroy(GTK_WIDGET(window));
      }
    }
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(config_root_, ec);
  }

  std::string js(const std::string& body) {
    return run_js(view_, body).value_or("<script failed>");
  }
  bool wait_js(const std::string& condition) {
    return wait_until([&] { return js("return String(Boolean(" + condition + "));") == "true"; });
  }

  // Sends a report as the page in `caller` would, on the main thread as the
  // bridge does; gives the answer.
  json report(const json& page_report, const std::string& caller = "crm") {
    json answer = "<no answer>";
    commands::IpcCall call{"report_page_state", json{{"report", page_report}}, caller, *app_,
                           shell::IpcReply([&answer](bool resolved, std::string text) {
                             answer = resolved ? json::parse(text) : json{{"error", text}};
                           })};
    call.reply.settle(report_page_state(call));
    return answer;
  }

  // The kinds applied since the last call. A tabs push made now is the
  // marker: the scripts run in order, so all before it have run once it has.
  std::string applied() {
    bar::push_tabs_to_bar(*app_);
    if (!wait_js("__applied.length > 0 && __applied[__applied.length - 1] === 'tabs'")) {
      return "<tabs push not applied>";
    }
    return js("const kinds = __applied.splice(0); kinds.pop(); return kinds.join(' ');");
  }

  // The bar's painted colours and font, once the colour fades have ended.
  json painted() {
    const auto text = run_js(
        view_,
        "document.getAnimations().forEach((a) => a.finish());"
        "const css = (s, p) => getComputedStyle(document.querySelector(s))[p];"
        "const r = document.documentElement;"
        "return JSON.stringify({scheme: r.dataset.scheme, source: r.dataset.themeSource,"
        " bg: css('body', 'backgroundColor'), bar: css('.bar', 'backgroundColor'),"
        " border: css('.bar', 'borderBottomColor'), text: css('body', 'color'),"
        " selected: css('.tab[aria-selected=\"true\"]', 'backgroundColor'),"
        " muted: css('.tab[aria-selected=\"false\"]', 'color'),"
        " accent: css('.pill', 'backgroundColor'), accentText: css('.pill', 'color'),"
        " fontSize: css('body', 'fontSize'), font: r.style.getPropertyValue('--bar-font')});");
    return text ? json::parse(*text, nullptr, false) : json("<script failed>");
  }

  std::filesystem::path config_root_;
  std::optional<shell::AppHandle> app_;
  std::shared_ptr<state::AppState> state_;
  WebKitWebView* view_ = nullptr;
};

const json kDarkReport = json::parse(
    R"J({"scheme":"dark","font_family":"Inter; color: red","font_size":"15px",)J"
    R"J("colors":{"bg":"#1a1b1e","panel":"#25262b","border":"rgba(255, 255, 255, 0.2)",)J"
    R"J("text":"#333333","text_muted":"#909296","accent":"#9141ac"}})J");

TEST_F(BarThemeReportTest, AReportRecoloursTheBarOnce) {
  EXPECT_EQ(report(kDarkReport), nullptr);
  EXPECT_EQ(applied(), "theme");
  EXPECT_EQ(painted(), json::parse(R"J({"scheme":"dark","source":"crm",
      "bg":"rgb(26, 27, 30)","bar":"rgb(26, 27, 30)","border":"rgb(51, 51, 51)",
      "text":"rgb(255, 255, 255)","selected":"rgb(37, 38, 43)","muted":"rgb(144, 146, 150)",
      "accent":"rgb(145, 65, 172)","accentText":"rgb(255, 255, 255)","fontSize":"15px",
      "font":"Inter color red, ui-sans-serif, system-ui, sans-serif"})J"));

  // The same report again, from another content tab: nothing is pushed.
  EXPECT_EQ(report(kDarkReport, "tab-1"), nullptr);
  EXPECT_EQ(applied(), "");
  // Unusable reports and a refused caller push nothing either.
  EXPECT_EQ(report(json::parse(R"({"scheme":"Light","colors":{"bg":"#fff","accent":"#000"}})")),
            nullptr);
  EXPECT_EQ(report(json::parse(R"({"scheme":"light","colors":{"bg":"#fff"}})")), nullptr);
  EXPECT_EQ(report(kDarkReport, "bar"),
            json({{"error", "yalnızca CRM sekmeleri rapor gönderebilir"}}));
  EXPECT_EQ(applied(), "");
  EXPECT_EQ(painted()["bg"], "rgb(26, 27, 30)");

  // A light page turns the bar light; its half-transparent background is
  // laid over white. Without a reported font the built-in one comes back (the
  // page writes its quotes as double quotes).
  EXPECT_EQ(
      report(json::parse(
                 R"J({"scheme":"light","colors":{"bg":"rgba(0, 0, 0, 0.5)","accent":"#3584e4"}})J"),
             "chat"),
      nullptr);
  EXPECT_EQ(applied(), "theme");
  EXPECT_EQ(painted(), json::parse(R"J({"scheme":"light","source":"crm",
      "bg":"rgb(128, 128, 128)","bar":"rgb(128, 128, 128)","border":"rgb(148, 163, 184)",
      "text":"rgb(17, 17, 17)","selected":"rgb(255, 255, 255)","muted":"rgb(17, 17, 17)",
      "accent":"rgb(53, 132, 228)","accentText":"rgb(17, 17, 17)","fontSize":"13px",
      "font":"\"IBM Plex Sans\", ui-sans-serif, system-ui, sans-serif"})J"));

  // The last theme is what the next start reads.
  std::ifstream in(config_root_ / "test" / "theme-cache.json", std::ios::binary);
  const std::string cached{std::istreambuf_iterator<char>(in), {}};
  std::lock_guard lock(state_->theme_mutex);
  EXPECT_EQ(cached, std::optional<std::string>(theme_json(state_->theme)).value_or("<no json>"));
}

// A bar page that loads after the report gets the reported theme from
// bar_ready, not the one it started with.
TEST_F(BarThemeReportTest, AReloadedBarStartsWithTheReportedTheme) {
  EXPECT_EQ(report(kDarkReport), nullptr);
  EXPECT_EQ(applied(), "theme");
  shell::test::LoadWatch load(view_);
  webkit_web_view_reload(view_);
  ASSERT_TRUE(load.wait_first());
  ASSERT_TRUE(wait_js("document.documentElement.dataset.themeSource === 'crm'"));
  EXPECT_EQ(painted()["bg"], "rgb(26, 27, 30)");
  EXPECT_EQ(painted()["font"], "Inter color red, ui-sans-serif, system-ui, sans-serif");
}

}  // namespace
}  // namespace telvo::theme
