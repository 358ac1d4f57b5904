// The window bar page in a real web view, served by the app-page scheme with
// its content-security policy. The IPC bridge is replaced by a recorder that
// answers `bar_ready` with a BarBoot written by the real writer; pushes go
// through the real bar protocol.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bar/bar_boot.h"
#include "bar/bar_protocol.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/managed_state.h"
#include "shell/ipc/ipc_request.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "theme/color.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"
#include "webview_test_support.h"

namespace telvo::bar {
namespace {

using nlohmann::json;
using shell::test::LoadWatch;
using shell::test::run_js;
using shell::test::wait_until;

// Installed before the page's own script, in place of the shell's bridge:
// records every command, answers them (or fails those named in `fail`), and
// counts policy violations and console warnings and errors. `__BOOT__` and
// `__IPC__` are filled in.
constexpr const char* kHarness = R"JS(
(() => {
  const test = window.__barTest = {
    boot: __BOOT__, holdBoot: __HOLD_BOOT__, calls: [], fail: {}, maximized: false, violations: [], console: [],
  };
  document.addEventListener('securitypolicyviolation',
      (e) => test.violations.push(e.violatedDirective + ' ' + e.blockedURI));
  for (const level of ['error', 'warn']) {
    const original = console[level].bind(console);
    console[level] = (...parts) => {
      test.console.push([level].concat(parts.map(
          (p) => p instanceof Error ? 'Error: ' + p.message : String(p))));
      original(...parts);
    };
  }
  // The element that a press at the centre of `element` reaches.
  test.hit = (element) => {
    const r = element.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  };
  // A primary-button click at the centre of `element`, as the pointer makes
  // it: press, release, click on whatever is on top there.
  test.click = (element, detail = 1) => {
    const r = element.getBoundingClientRect();
    const at = {clientX: r.left + r.width / 2, clientY: r.top + r.height / 2};
    const target = document.elementFromPoint(at.clientX, at.clientY);
    const init = Object.assign({bubbles: true, cancelable: true, button: 0, detail}, at);
    const down = new MouseEvent('mousedown', init);
    target.dispatchEvent(down);
    target.dispatchEvent(new MouseEvent('mouseup', init));
    target.dispatchEvent(new MouseEvent('click', init));
    return down.defaultPrevented;
  };
  test.take = () => JSON.stringify(test.calls.splice(0));
  // The shell's own bridge is in place already; the recorder replaces it,
  // or it is taken away.
  if (!__IPC__) {
    delete window.__telvoIpc;
    return;
  }
  const recorder = {
    invoke(cmd, args) {
      test.calls.push({cmd, args});
      if (Object.prototype.hasOwnProperty.call(test.fail, cmd)) {
        return Promise.reject(test.fail[cmd]);
      }
      switch (cmd) {
        case 'bar_ready':
          // Held: the start payload stays on its way until the test lets it go.
          if (test.holdBoot) return new Promise((resolve) => { test.releaseBoot = () => resolve(test.boot); });
          return Promise.resolve(test.boot);
        case 'win_is_maximized': return Promise.resolve(test.maximized);
        case 'win_toggle_maximize':
          test.maximized = !test.maximized;
          return Promise.resolve(test.maximized);
        case 'crm_target': return Promise.resolve('test.example');
        default: return Promise.resolve(null);
      }
    },
  };
  Object.defineProperty(window, '__telvoIpc', {value: recorder, configurable: true});
})();
)JS";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

BarBoot fixture_boot() {
  BarBoot boot;
  boot.theme = theme::fallback_theme(theme::ThemeScheme::Dark);
  boot.tabs.tabs = {
      {"crm", "<b>x</b> & <img src=x>", false, std::nullopt, std::nullopt, 0},
      {"chat", "Sohbet", false, "chat", "#10b981", 3},
      {"mail", "E-posta", false, "mail", "#8b5cf6", 0},
      {"tab-1", "Müşteri kartı: Çağrı Merkezi Operasyonları", true, std::nullopt, std::nullopt,
       100},
      {"tab-2", "Rapor", true, std::nullopt, std::nullopt, 99},
  };
  boot.tabs.active = "tab-2";
  boot.update = update::new_update_status("0.9.1");
  boot.update.phase = update::UpdatePhase::Available;
  boot.update.new_version = "0.9.2";
  boot.update.self_installable = true;
  boot.update.manual_hint.reset();
  return boot;
}

json parse(const std::optional<std::string>& text) { return shell::test::parse_json_result(text); }

class BarPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace(shell::test::build_app());
    ASSERT_NE(shell::test::open_main_window(app(), 1280, 36, false), nullptr);
  }

  void TearDown() override {
    if (view_) {
      // No page of the bar may ever trip the content-security policy.
      EXPECT_EQ(js("return JSON.stringify(__barTest.violations);"), "[]");
    }
    if (GtkWindow* window = shell::find_window(app(), "main")) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    app_.reset();
  }

  const shell::AppHandle& app() const { return *app_; }

  // Loads the bar page; with the bridge, waits until the boot payload has
  // been applied (its last command, win_is_maximized, has been sent).
  void open(const BarBoot& boot, bool with_ipc = true) {
    const auto boot_json = bar_boot_json(boot);
    ASSERT_TRUE(boot_json.has_value());
    open_with(*boot_json, with_ipc);
  }
  void open_with(const std::string& boot_json, bool with_ipc = true, bool hold_boot = false) {
    shell::WebViewSpec spec;
    spec.label = "bar";
    spec.url = "bar.html";
    spec.gpu_rendering = false;  // as the shell draws it
    spec.initialization_script =
        replace_all(replace_all(replace_all(kHarness, "__BOOT__", boot_json), "__IPC__",
                                with_ipc ? "true" : "false"),
                    "__HOLD_BOOT__", hold_boot ? "true" : "false");
    ASSERT_TRUE((shell::create_webview(app(), std::move(spec))).has_value());
    view_ = shell::find_webview(app(), "bar");
    ASSERT_NE(view_, nullptr);
    LoadWatch load(view_);
    ASSERT_TRUE(load.wait_first());
    if (with_ipc && !hold_boot) {
      ASSERT_TRUE(wait_js("__barTest.calls.some((c) => c.cmd === 'win_is_maximized')"));
    }
  }

  std::string js(const std::string& body) {
    return run_js(view_, body).value_or("<script failed>");
  }
  bool wait_js(const std::string& condition) {
    return wait_until([&] { return js("return String(Boolean(" + condition + "));") == "true"; });
  }

  // The commands sent since the last call, as {cmd, args} objects.
  json take_calls() { return parse(run_js(view_, "return __barTest.take();")); }
  static json call(const std::string& cmd, json args = json::object()) {
    return json{{"cmd", cmd}, {"args", std::move(args)}};
  }

  void push(std::string_view kind, const std::string& payload) {
    push_to_bar(app(), kind, payload);
  }

  // With kStripWatch installed: pushes a tab list, waits until the page has
  // applied it and gives what the strip saw meanwhile ({mutations, scrolls}).
  json apply_watched(const TabsPayload& payload) {
    push("tabs", tabs_payload_json(payload));
    ++watched_pushes_;
    EXPECT_TRUE(wait_js("__barTest.applied === " + std::to_string(watched_pushes_)));
    return parse(run_js(view_, "return __barTest.takeStrip();"));
  }

  // Per tab of the strip: id, classes, selection, tooltip, name, visible
  // title text, badge text, close button name, --tab-color, icon present.
  json strip() {
    return parse(run_js(view_, R"(
      return JSON.stringify([...document.querySelectorAll('#tabs > *')].map((t) => ({
        id: t.dataset.tabId,
        classes: t.className,
        selected: t.getAttribute('aria-selected'),
        tooltip: t.title,
        name: t.getAttribute('aria-label'),
        title: t.querySelector('.tab__title')?.textContent ?? null,
        badge: t.querySelector('.tab__badge')?.textContent ?? null,
        close: t.querySelector('.tab__close')?.getAttribute('aria-label') ?? null,
        color: t.style.getPropertyValue('--tab-color') || null,
        icon: t.querySelector(':scope > svg') !== null,
      })));)"));
  }

  // Ends the buttons' colour fades, so that what is read or painted next
  // shows the final colours.
  void finish_fades() { js("document.getAnimations().forEach((a) => a.finish()); return '';"); }

  json console_messages() {
    return parse(run_js(view_, "return JSON.stringify(__barTest.console);"));
  }

  std::optional<shell::AppHandle> app_;
  WebKitWebView* view_ = nullptr;
  int watched_pushes_ = 0;
};

TEST_F(BarPageTest, BootDrawsTheTabsInOrderWithTitlesAsText) {
  open(fixture_boot());

  // bar_ready first, with an empty argument object.
  const json calls = take_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], call("bar_ready"));
  EXPECT_EQ(calls.back(), call("win_is_maximized"));

  const json expected = json::parse(R"([
    {"id":"crm","classes":"tab tab--pinned","selected":"false","tooltip":"<b>x</b> & <img src=x>",
     "name":null,"title":"<b>x</b> & <img src=x>","badge":null,"close":null,"color":null,
     "icon":false},
    {"id":"chat","classes":"tab tab--pinned tab--icon","selected":"false",
     "tooltip":"Sohbet — renk için sağ tıklayın","name":"Sohbet, 3 okunmamış","title":null,
     "badge":"3","close":null,"color":"#10b981","icon":true},
    {"id":"mail","classes":"tab tab--pinned tab--icon","selected":"false",
     "tooltip":"E-posta — renk için sağ tıklayın","name":"E-posta","title":null,"badge":null,
     "close":null,"color":"#8b5cf6","icon":true},
    {"id":"tab-1","classes":"tab","selected":"false",
     "tooltip":"Müşteri kartı: Çağrı Merkezi Operasyonları",
     "name":"Müşteri kartı: Çağrı Merkezi Operasyonları, 100 okunmamış",
     "title":"Müşteri kartı: Çağrı Merkezi Operasyonları","badge":"99+",
     "close":"Müşteri kartı: Çağrı Merkezi Operasyonları sekmesini kapat","color":null,
     "icon":false},
    {"id":"tab-2","classes":"tab","selected":"true","tooltip":"Rapor","name":"Rapor, 99 okunmamış",
     "title":"Rapor","badge":"99","close":"Rapor sekmesini kapat","color":null,"icon":false}
  ])");
  EXPECT_EQ(strip(), expected);

  // The markup in the CRM title stayed text; badges are hidden from
  // assistive technology and never take a click.
  EXPECT_EQ(js("return String(document.querySelectorAll('#tabs b, #tabs img').length);"), "0");
  EXPECT_EQ(js("const b = document.querySelector('.tab__badge');"
               "return b.getAttribute('aria-hidden') + ' ' + getComputedStyle(b).pointerEvents;"),
            "true none");
  // A long title is cut inside its tab, which keeps to 180 px.
  EXPECT_EQ(js("const t = document.querySelector('[data-tab-id=\"tab-1\"]');"
               "const s = t.querySelector('.tab__title');"
               "return String(t.getBoundingClientRect().width <= 180 &&"
               " s.scrollWidth > s.clientWidth && getComputedStyle(s).textOverflow);"),
            "ellipsis");

  // The rest of the boot: platform, no test mode, inset, controls, update.
  EXPECT_EQ(js("const r = document.documentElement;"
               "return JSON.stringify([r.dataset.platform, r.dataset.env ?? null,"
               " r.style.getPropertyValue('--bar-left-inset'),"
               " document.getElementById('env-badge').hidden,"
               " document.getElementById('controls').hidden,"
               " document.getElementById('maximize').title,"
               " document.getElementById('maximize').dataset.maximized]);"),
            R"(["linux",null,"0px",true,false,"Büyüt","0"])");
  EXPECT_EQ(js("return document.getElementById('update-text').textContent;"), "v0.9.2 — güncelle");

  // The page keeps to its policy: no inline script, no inline handler.
  EXPECT_EQ(js("let handlers = 0;"
               "for (const e of document.querySelectorAll('*'))"
               "  for (const a of e.attributes) if (a.name.startsWith('on')) handlers++;"
               "return handlers + ' ' + document.querySelectorAll('script:not([src])').length;"),
            "0 0");
  // Icons are our own inline drawings.
  EXPECT_EQ(js("return String([...document.querySelectorAll('[data-icon]')]"
               ".every((e) => e.querySelector('svg path')));"),
            "true");
}

TEST_F(BarPageTest, PushedTabsReplaceTheStripAndTitlesArriveUnchanged) {
  open(fixture_boot());
  const std::string title =
      "a \"quoted\" \\back\\slash </script><script>alert(1)</script> \xE2\x80\xA8 line "
      "\x01\x1f\t\n end";
  TabsPayload payload;
  payload.tabs = {{"crm", title, false, std::nullopt, std::nullopt, 0},
                  {"tab-7", "Yedi", true, std::nullopt, std::nullopt, 0}};
  payload.active = "tab-7";
  push("tabs", tabs_payload_json(payload));
  ASSERT_TRUE(wait_js("document.querySelectorAll('#tabs > .tab').length === 2"));

  const auto shown =
      run_js(view_, "return JSON.stringify(document.querySelector('.tab__title').textContent);");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(json::parse(*shown).get<std::string>(), title);
  EXPECT_EQ(js("return document.querySelector('[aria-selected=\"true\"]').dataset.tabId;"),
            "tab-7");
  EXPECT_EQ(js("return String(document.querySelectorAll('#tabs script').length);"), "0");

  // Payloads of the wrong shape and unknown kinds change nothing.
  for (const char* bad : {"__telvoApply('tabs', {})", "__telvoApply('tabs', null)",
                          "__telvoApply('tabs', {tabs: 'x'})", "__telvoApply('tabz', {tabs: []})",
                          "__telvoApply('tabs', {tabs: [null, 5], active: 'x'})"}) {
    js(std::string(bad) + "; return '';");
  }
  // Only the last, an array without usable tabs, was applied.
  EXPECT_EQ(js("return String(document.querySelectorAll('#tabs > *').length);"), "0");
  push("tabs", tabs_payload_json(payload));
  ASSERT_TRUE(wait_js("document.querySelectorAll('#tabs > .tab').length === 2"));
}

// A push that overtakes the start payload (its reply is still on its way)
// is newer than that payload or followed by a newer push: the payload must not
// undo it, while what was not pushed comes from the payload.
TEST_F(BarPageTest, PushesThatOvertakeTheStartPayloadStay) {
  BarBoot boot = fixture_boot();
  const auto boot_json = bar_boot_json(boot);
  ASSERT_TRUE(boot_json.has_value());
  open_with(*boot_json, true, true);
  ASSERT_TRUE(wait_js("typeof __barTest.releaseBoot === 'function'"));

  theme::Theme light = theme::fallback_theme(theme::ThemeScheme::Light);
  light.source = theme::ThemeSource::Crm;
  push("theme", *theme::theme_json(light));
  push("tabs",
       tabs_payload_json({{{"crm", "Telvo", false, std::nullopt, std::nullopt, 0}}, "crm"}));
  ASSERT_TRUE(wait_js("document.documentElement.dataset.scheme === 'light'"));
  js("__barTest.releaseBoot(); return '';");
  ASSERT_TRUE(wait_js("__barTest.calls.some((c) => c.cmd === 'win_is_maximized')"));

  EXPECT_EQ(js("return document.documentElement.dataset.scheme;"), "light");
  EXPECT_EQ(js("return document.documentElement.dataset.themeSource;"), "crm");
  EXPECT_EQ(js("return [...document.querySelectorAll('#tabs > *')].map((t) => t.dataset.tabId)"
               ".join();"),
            "crm");
  // The update status was not pushed: the payload's shows.
  EXPECT_EQ(js("return String(!document.getElementById('update-pill').hidden);"), "true");
}

// A list of `count` tabs: the CRM tab, then extra tabs "tab-1" ... with the
// given active tab.
TabsPayload many_tabs(int count, const std::string& active) {
  TabsPayload payload;
  payload.tabs.push_back({"crm", "Telvo", false, std::nullopt, std::nullopt, 0});
  for (int i = 1; i < count; ++i) {
    payload.tabs.push_back({"tab-" + std::to_string(i), "Sekme " + std::to_string(i), true,
                            std::nullopt, std::nullopt, 0});
  }
  payload.active = active;
  return payload;
}

// Watches the tab strip: every DOM change inside it (as [tab id or "strip",
// kind, attribute]) and every scrollIntoView of a tab, until taken.
constexpr const char* kStripWatch = R"JS(
  const test = __barTest;
  test.mutations = [];
  test.scrolls = [];
  test.applied = 0;
  const strip = document.getElementById('tabs');
  const where = (node) => {
    const element = node.nodeType === 1 ? node : node.parentElement;
    const tab = element && element.closest('[role="tab"]');
    return tab ? tab.dataset.tabId : 'strip';
  };
  test.observer = new MutationObserver((records) => {
    for (const r of records) test.mutations.push([where(r.target), r.type, r.attributeName]);
  });
  test.observer.observe(strip, {subtree: true, childList: true, attributes: true,
                                characterData: true});
  const scroll = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = function (...options) {
    test.scrolls.push(this.dataset.tabId);
    return scroll.apply(this, options);
  };
  const apply = window.__telvoApply;
  // Counted in the frame after the apply: the page brings a newly active tab
  // into view just before that frame is drawn.
  window.__telvoApply = (kind, payload) => {
    apply(kind, payload);
    requestAnimationFrame(() => test.applied++);
  };
  // Everything seen since the last take, after the observer's pending records.
  test.takeStrip = () => {
    for (const r of test.observer.takeRecords()) {
      test.mutations.push([where(r.target), r.type, r.attributeName]);
    }
    return JSON.stringify({mutations: test.mutations.splice(0), scrolls: test.scrolls.splice(0)});
  };
  return '';
)JS";

TEST_F(BarPageTest, TabListsAreAppliedByDifference) {
  open(fixture_boot());
  ASSERT_EQ(js(kStripWatch), "");
  const auto apply = [&](const TabsPayload& payload) { return apply_watched(payload); };
  // The tab elements, to tell a kept element from a new one.
  js("__barTest.before = [...document.querySelectorAll('#tabs > *')]; return '';");
  const auto kept = [&](const std::string& id) {
    return js("const t = document.querySelector('[data-tab-id=\"" + id +
              "\"]'); return String(__barTest.before.includes(t));");
  };

  // The boot list again, one title changed: only that tab's title, tooltip,
  // accessible names and text are written; no element is added or moved.
  BarBoot boot = fixture_boot();
  boot.tabs.tabs[4].title = "Rapor 2";
  json seen = apply(boot.tabs);
  EXPECT_EQ(seen["mutations"], json::parse(R"([
    ["tab-2","attributes","title"], ["tab-2","attributes","aria-label"],
    ["tab-2","childList",null],
    ["tab-2","attributes","aria-label"]])"));
  EXPECT_EQ(seen["scrolls"], json::array());
  for (const char* id : {"crm", "chat", "mail", "tab-1", "tab-2"}) EXPECT_EQ(kept(id), "true");
  EXPECT_EQ(strip()[4]["title"], "Rapor 2");

  // The same list once more: nothing is written at all.
  EXPECT_EQ(apply(boot.tabs), json::parse(R"({"mutations":[],"scrolls":[]})"));

  // Unread and colour changes reach only their own tab; a closed tab's
  // element goes, the others stay where they were.
  boot.tabs.tabs[1].unread = 0;
  boot.tabs.tabs[2].color = "#ef4444";
  boot.tabs.tabs.erase(boot.tabs.tabs.begin() + 3);
  seen = apply(boot.tabs);
  std::set<std::string> touched;
  for (const json& m : seen["mutations"]) touched.insert(m[0].get<std::string>());
  EXPECT_EQ(touched, (std::set<std::string>{"chat", "mail", "strip"}));
  EXPECT_EQ(strip()[1]["badge"], nullptr);
  EXPECT_EQ(strip()[2]["color"], "#ef4444");
  for (const char* id : {"crm", "chat", "mail", "tab-2"}) EXPECT_EQ(kept(id), "true");
  EXPECT_EQ(js("return [...document.querySelectorAll('#tabs > *')].map((t) => t.dataset.tabId)"
               ".join();"),
            "crm,chat,mail,tab-2");
}

TEST_F(BarPageTest, TheStripScrollsOnlyToANewlyActiveTabOutOfView) {
  open(fixture_boot());
  ASSERT_EQ(js(kStripWatch), "");
  const auto apply = [&](const TabsPayload& payload) { return apply_watched(payload)["scrolls"]; };
  const auto scroll_left = [&] {
    return js("return String(document.getElementById('tabs').scrollLeft);");
  };

  // Sixty tabs do not fit: the last ones are out of view.
  EXPECT_EQ(apply(many_tabs(60, "crm")), json::array());  // active changed, but in view
  EXPECT_EQ(scroll_left(), "0");
  EXPECT_EQ(apply(many_tabs(60, "tab-59")), json::parse(R"(["tab-59"])"));
  EXPECT_NE(scroll_left(), "0");

  // The active tab stays: a push leaves the strip where the person scrolled it.
  js("document.getElementById('tabs').scrollLeft = 0; return '';");
  TabsPayload renamed = many_tabs(60, "tab-59");
  renamed.tabs[59].title = "Yeni ad";
  EXPECT_EQ(apply(renamed), json::array());
  EXPECT_EQ(scroll_left(), "0");
  // A newly active tab already in view: no scroll either.
  EXPECT_EQ(apply(many_tabs(60, "tab-2")), json::array());
  EXPECT_EQ(scroll_left(), "0");
  // One out of view is scrolled to.
  EXPECT_EQ(apply(many_tabs(60, "tab-58")), json::parse(R"(["tab-58"])"));
  EXPECT_EQ(js("const s = document.getElementById('tabs').getBoundingClientRect();"
               "const t = document.querySelector('[data-tab-id=\"tab-58\"]')"
               ".getBoundingClientRect();"
               "return String(t.left >= s.left && t.right <= s.right);"),
            "true");
}

TEST_F(BarPageTest, ThemeSetsTheColoursAndFontOfTheBar) {
  open(fixture_boot());
  theme::Theme light = theme::fallback_theme(theme::ThemeScheme::Light);
  light.source = theme::ThemeSource::Crm;
  light.font_family = "Inter, sans-serif";
  light.font_size_px = 14.0f;
  push("theme", *theme::theme_json(light));
  ASSERT_TRUE(wait_js("document.documentElement.dataset.scheme === 'light'"));

  // Read back as the page paints them, once the colour fades have ended.
  EXPECT_EQ(
      js("document.getAnimations().forEach((a) => a.finish());"
         "const css = (s, p) => getComputedStyle(document.querySelector(s))[p];"
         "const r = document.documentElement;"
         "return JSON.stringify([css('body', 'backgroundColor'), css('.bar', 'backgroundColor'),"
         " css('.bar', 'borderBottomColor'), css('body', 'color'),"
         " css('.tab[aria-selected=\"true\"]', 'backgroundColor'),"
         " css('.tab[aria-selected=\"false\"]:not(.tab--icon)', 'color'),"
         " css('.pill', 'backgroundColor'), css('.pill', 'color'),"
         " css('body', 'fontSize'), r.style.getPropertyValue('--bar-font'),"
         " r.dataset.themeSource]);"),
      R"J(["rgb(238, 242, 247)","rgb(238, 242, 247)","rgb(148, 163, 184)","rgb(15, 23, 42)",)J"
      R"J("rgb(255, 255, 255)","rgb(91, 100, 120)","rgb(245, 159, 11)","rgb(17, 17, 17)",)J"
      R"J("14px","Inter, sans-serif","crm"])J");

  // Each value is accepted or ignored on its own; the property shows what
  // stayed.
  struct Case {
    const char* theme;
    const char* property;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"bg":"#ABCDEF"})", "--bar-bg", "#ABCDEF"},
      {R"({"bg":"#abc"})", "--bar-bg", "#ABCDEF"},
      {R"J({"bg":"rgb(1, 2, 3)"})J", "--bar-bg", "#ABCDEF"},
      {R"({"bg":"red"})", "--bar-bg", "#ABCDEF"},
      {R"({"bg":"#abcdef0"})", "--bar-bg", "#ABCDEF"},
      {R"({"textMuted":"#123456"})", "--bar-text-muted", "#123456"},
      {R"({"text_muted":"#654321"})", "--bar-text-muted", "#654321"},
      {R"({"accentText":"#010203"})", "--bar-accent-text", "#010203"},
      {R"({"accent":null})", "--bar-accent", "#f59f0b"},
      {R"({"danger":"#ff0000"})", "--bar-danger", ""},
      {R"({"font_size_px":13.5})", "--bar-font-size", "14px"},
      {R"({"font_size_px":12.4})", "--bar-font-size", "12px"},
      {R"({"font_size_px":null})", "--bar-font-size", "12px"},
      {R"({"font_size_px":"15"})", "--bar-font-size", "12px"},
      {R"({"font_family":""})", "--bar-font", "Inter, sans-serif"},
      {R"({"font_family":"Roboto"})", "--bar-font", "Roboto"},
  };
  for (const Case& c : cases) {
    push("theme", c.theme);
    // A later, separate push shows that the one before has been applied.
    push("theme", R"({"source":"os"})");
    ASSERT_TRUE(wait_js("document.documentElement.dataset.themeSource === 'os'")) << c.theme;
    EXPECT_EQ(js(std::string("return document.documentElement.style.getPropertyValue('") +
                 c.property + "');"),
              c.expected)
        << c.theme;
    push("theme", R"({"source":"crm","scheme":"light"})");
    ASSERT_TRUE(wait_js("document.documentElement.dataset.themeSource === 'crm'")) << c.theme;
  }
  // A scheme other than "light" counts as dark; a missing source as empty.
  push("theme", R"({"scheme":"sepia"})");
  ASSERT_TRUE(wait_js("document.documentElement.dataset.scheme === 'dark'"));
  EXPECT_EQ(js("return JSON.stringify(document.documentElement.dataset.themeSource);"), "\"\"");
}

TEST_F(BarPageTest, TestModeShowsTheBadgeAndKeepsItsColours) {
  BarBoot boot = fixture_boot();
  boot.test = true;
  open(boot);
  ASSERT_TRUE(wait_js("document.getElementById('env-badge').title !== ''"));
  EXPECT_EQ(js("const b = document.getElementById('env-badge');"
               "return JSON.stringify([document.documentElement.dataset.env, b.hidden,"
               " b.textContent, b.title]);"),
            R"(["test",false,"TEST","Test sürümü: test.example"])");

  theme::Theme white = theme::fallback_theme(theme::ThemeScheme::Light);
  white.bg = "#ffffff";
  white.border = "#000000";
  push("theme", *theme::theme_json(white));
  ASSERT_TRUE(wait_js("document.documentElement.dataset.scheme === 'light'"));
  EXPECT_EQ(js("const css = (s, p) => getComputedStyle(document.querySelector(s))[p];"
               "return JSON.stringify([css('body', 'backgroundColor'),"
               " css('.bar', 'backgroundColor'), css('.bar', 'borderBottomColor')]);"),
            R"J(["rgb(124, 45, 18)","rgb(124, 45, 18)","rgb(249, 115, 22)"])J");
}

// A light CRM theme (slate text, white panels) in test mode: every text and
// icon of the bar stays readable on the dark orange it is drawn on.
TEST_F(BarPageTest, TestModeTextStaysReadableUnderALightTheme) {
  BarBoot boot = fixture_boot();
  boot.test = true;
  boot.update.self_installable = false;  // the faded, outlined button
  open(boot);
  theme::Theme light = theme::fallback_theme(theme::ThemeScheme::Light);
  light.source = theme::ThemeSource::Crm;
  light.text_muted = "#64748b";
  light.accent = "#3584e4";
  push("theme", *theme::theme_json(light));
  ASSERT_TRUE(wait_js("document.documentElement.dataset.scheme === 'light'"));
  // The theme did arrive; the test colours are laid over it.
  EXPECT_EQ(js("return document.documentElement.style.getPropertyValue('--bar-text-muted');"),
            "#64748b");
  finish_fades();

  // Text colour, the first background behind it (the element's own or an
  // ancestor's) and the element's opacity down from the root.
  js("__barTest.look = (e) => {"
     "  let opacity = 1, background = null;"
     "  for (let n = e; n; n = n.parentElement) {"
     "    const style = getComputedStyle(n);"
     "    opacity *= Number(style.opacity);"
     "    if (!background && !/^rgba\\(.*, 0\\)$/.test(style.backgroundColor)) {"
     "      background = style.backgroundColor;"
     "    }"
     "  }"
     "  return [getComputedStyle(e).color, background, opacity];"
     "}; return '';");
  struct Case {
    const char* what;
    const char* before;  // script run first
    const char* selector;
  };
  const Case cases[] = {
      {"page text", "", "body"},
      {"navigation icon", "", "[data-cmd=\"nav_back\"]"},
      {"new-tab icon", "", ".btn--new-tab"},
      {"window control", "", "#maximize"},
      {"close control", "", "[data-cmd=\"win_close\"]"},
      {"CRM tab title", "", "[data-tab-id=\"crm\"] .tab__title"},
      {"tab title", "", "[data-tab-id=\"tab-1\"] .tab__title"},
      {"selected tab title", "", "[data-tab-id=\"tab-2\"] .tab__title"},
      {"update button text", "", "#update-text"},
      {"test badge", "", "#env-badge"},
      {"unread badge", "", "[data-tab-id=\"tab-1\"] .tab__badge"},
      {"colour strip label",
       "document.querySelector('[data-tab-id=\"chat\"]').dispatchEvent("
       "new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));",
       ".palette__label"},
      {"colour strip caption", "", ".palette__caption"},
      {"colour strip reset", "", ".palette__reset"},
      {"colour strip close", "", ".palette__close"},
  };
  for (const Case& c : cases) {
    const json look = parse(run_js(view_, std::string(c.before) +
                                              "return JSON.stringify(__barTest.look("
                                              "document.querySelector('" +
                                              c.selector + "')));"));
    ASSERT_TRUE(look.is_array() && look.size() == 3 && look[1].is_string())
        << c.what << ": " << look;
    const auto background = theme::parse_color_over(look[1].get<std::string>(), theme::kBlack);
    auto text = theme::parse_css_color(look[0].get<std::string>());
    ASSERT_TRUE(background && text) << c.what << ": " << look;
    text->a *= look[2].get<float>();
    const theme::PackedColor shown = theme::blend_over(*text, *background);
    const float ratio = theme::contrast_ratio(theme::relative_luminance(shown),
                                              theme::relative_luminance(*background));
    EXPECT_GE(ratio, 4.5f) << c.what << ": " << theme::color_text(shown) << " on "
                           << theme::color_text(*background);
  }
  // The bar itself keeps its test background.
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('.bar')).backgroundColor;"),
            "rgb(124, 45, 18)");
}

// Test mode: the chat and mail icons stay visible on what they are drawn on
// (their chip) whatever colour the user chose, the bar's own orange and the
// palette's colours included, and so does the colour strip's preview.
TEST_F(BarPageTest, TestModeChatAndMailIconsStandOutWhateverTheirColour) {
  BarBoot boot = fixture_boot();
  boot.test = true;
  open(boot);
  ASSERT_TRUE(wait_js("document.documentElement.dataset.env === 'test'"));
  // The icon's stroke colour and the first background behind it.
  js("__barTest.mark = (e) => {"
     "  let background = null;"
     "  for (let n = e; n && !background; n = n.parentElement) {"
     "    const style = getComputedStyle(n);"
     "    if (!/^rgba\\(.*, 0\\)$/.test(style.backgroundColor)) background = style.backgroundColor;"
     "  }"
     "  return JSON.stringify([getComputedStyle(e).stroke, background]);"
     "}; return '';");
  const auto ratio_of = [&](const std::string& selector) {
    const json mark =
        parse(run_js(view_, "return __barTest.mark(document.querySelector('" + selector + "'));"));
    EXPECT_TRUE(mark.is_array() && mark.size() == 2 && mark[1].is_string()) << mark;
    if (!mark.is_array() || mark.size() != 2 || !mark[1].is_string()) return 0.0f;
    const auto stroke = theme::parse_css_color(mark[0].get<std::string>());
    const auto background = theme::parse_color_over(mark[1].get<std::string>(), theme::kBlack);
    EXPECT_TRUE(stroke && background) << mark;
    if (!stroke || !background) return 0.0f;
    const theme::PackedColor shown = theme::blend_over(*stroke, *background);
    return theme::contrast_ratio(theme::relative_luminance(shown),
                                 theme::relative_luminance(*background));
  };
  const std::optional<std::string> colors[] = {
      "#10b981", "#3b82f6", "#f59e0b", "#ef4444", "#8b5cf6", "#ec4899", "#06b6d4",
      "#9ca3af", "#7c2d12", "#f97316", "#ffffff", "#000000", "#777777", std::nullopt,
  };
  int pushes = 0;
  for (const auto& color : colors) {
    TabsPayload payload = boot.tabs;
    payload.tabs[1].color = color;
    payload.tabs[2].color = color;
    push("tabs", tabs_payload_json(payload));
    ++pushes;
    const std::string wanted = color ? "'" + *color + "'" : "''";
    ASSERT_TRUE(
        wait_js("document.querySelector('[data-tab-id=\"mail\"]').style"
                ".getPropertyValue('--tab-color') === " +
                wanted))
        << color.value_or("none");
    for (const char* tab : {"chat", "mail"}) {
      EXPECT_GE(ratio_of(std::string("[data-tab-id=\"") + tab + "\"] svg"), 3.0f)
          << tab << " in " << color.value_or("no colour");
    }
  }
  // The colour strip's preview, as the picker moves.
  js("document.querySelector('[data-tab-id=\"chat\"]').dispatchEvent("
     "new MouseEvent('contextmenu', {bubbles: true, cancelable: true})); return '';");
  ASSERT_TRUE(wait_js("!document.getElementById('palette').hidden"));
  for (const char* color : {"#7c2d12", "#9a3412", "#fff7ed", "#10b981"}) {
    js(std::string("const i = document.getElementById('palette-input'); i.value = '") + color +
       "'; i.dispatchEvent(new Event('input')); return '';");
    EXPECT_GE(ratio_of("#palette-preview svg"), 3.0f) << "preview in " << color;
  }
}

// The maximise button draws two overlapping squares while the window is
// maximised and its single square again once it is not.
TEST_F(BarPageTest, MaximiseButtonDrawsTheRestoreIconWhileMaximised) {
  open(fixture_boot());
  const auto drawing = [&] {
    return parse(run_js(view_,
                        "return JSON.stringify([...document.querySelectorAll('#maximize svg path')]"
                        ".map((p) => p.getAttribute('d')));"));
  };
  const json square = drawing();
  ASSERT_EQ(square.size(), 1u) << square;

  js("__barTest.click(document.getElementById('maximize')); return '';");
  ASSERT_TRUE(wait_js("document.getElementById('maximize').dataset.maximized === '1'"));
  const json restore = drawing();
  EXPECT_EQ(restore.size(), 2u) << restore;
  EXPECT_EQ(js("return String(document.querySelectorAll('#maximize svg').length);"), "1");

  // Maximised or restored some other way (the window manager, a double
  // click): the next resize of the page redraws the button.
  js("__barTest.maximized = false; window.dispatchEvent(new Event('resize')); return '';");
  ASSERT_TRUE(wait_js("document.getElementById('maximize').dataset.maximized === '0'"));
  EXPECT_EQ(drawing(), square);
}

TEST_F(BarPageTest, UpdateButtonFollowsThePhase) {
  open(fixture_boot());
  struct Case {
    const char* status;
    // hidden, text, disabled, data-manual, tooltip
    const char* expected;
  };
  const Case cases[] = {
      {R"({"phase":"available","newVersion":"1.2.0","selfInstallable":true,"manualHint":null})",
       R"([false,"v1.2.0 — güncelle",false,null,"Tıklayın: indirilip kurulacak ve uygulama yeniden başlayacak"])"},
      {R"({"phase":"available","newVersion":null,"selfInstallable":false,"manualHint":"sudo pacman -Syu"})",
       R"([false,"Yeni sürüm hazır",true,"1","Güncellemek için: sudo pacman -Syu"])"},
      {R"({"phase":"available","newVersion":"1.3.0","selfInstallable":false,"manualHint":null})",
       R"([false,"v1.3.0 hazır",true,"1","Güncellemek için: paket yöneticinizi kullanın"])"},
      {R"({"phase":"downloading","newVersion":"1.3.0","selfInstallable":true})",
       R"([false,"İndiriliyor…",true,null,null])"},
      {R"({"phase":"ready","newVersion":"1.3.0","selfInstallable":true})",
       R"([false,"Yeniden başlatılıyor…",true,null,null])"},
      {R"({"phase":"checking"})", R"([true,"Yeniden başlatılıyor…",true,null,null])"},
      {R"({"phase":"available","newVersion":"2.0.0","selfInstallable":true})",
       R"([false,"v2.0.0 — güncelle",false,null,"Tıklayın: indirilip kurulacak ve uygulama yeniden başlayacak"])"},
      {R"({"phase":"idle"})", "[true,"},
      {R"({"phase":"error","error":"ağ yok"})", "[true,"},
  };
  for (const Case& c : cases) {
    js("window.__telvoApply('update', " + std::string(c.status) + "); return '';");
    const std::string state =
        js("const p = document.getElementById('update-pill');"
           "return JSON.stringify([p.hidden, document.getElementById('update-text').textContent,"
           " p.disabled, p.dataset.manual ?? null, p.getAttribute('title')]);");
    EXPECT_EQ(state.rfind(c.expected, 0), 0u) << c.status << " -> " << state;
  }

  // The update status writer's form reaches the page through a push.
  update::UpdateStatus status = update::new_update_status("0.9.1");
  status.phase = update::UpdatePhase::Available;
  status.new_version = "0.9.5";
  push("update", update::update_status_json(status));
  ASSERT_TRUE(wait_js("document.getElementById('update-text').textContent === 'v0.9.5 hazır'"));

  // A disabled button sends nothing; an enabled one sends update_install.
  take_calls();
  js("__barTest.click(document.getElementById('update-pill')); return '';");
  status.self_installable = true;
  status.manual_hint.reset();
  push("update", update::update_status_json(status));
  ASSERT_TRUE(wait_js("!document.getElementById('update-pill').disabled"));
  js("__barTest.click(document.getElementById('update-pill')); return '';");
  EXPECT_EQ(take_calls(), json::array({call("update_install")}));
}

TEST_F(BarPageTest, ClicksSendTheirCommands) {
  open(fixture_boot());
  take_calls();

  // A tab, and the close button of a tab (which does not also activate it).
  js("__barTest.click(document.querySelector('[data-tab-id=\"tab-1\"] .tab__title')); return '';");
  js("__barTest.click(document.querySelector('[data-tab-id=\"chat\"]')); return '';");
  js("__barTest.click(document.querySelector('[data-close-tab=\"tab-2\"]')); return '';");
  EXPECT_EQ(take_calls(), json::array({call("tab_activate", {{"id", "tab-1"}}),
                                       call("tab_activate", {{"id", "chat"}}),
                                       call("tab_close", {{"id", "tab-2"}})}));

  // Every command button sends its command without arguments.
  for (const char* cmd : {"nav_back", "nav_forward", "nav_reload", "nav_home", "tab_new",
                          "win_minimize", "win_close"}) {
    js(std::string("__barTest.click(document.querySelector('[data-cmd=\"") + cmd +
       "\"]')); return '';");
    EXPECT_EQ(take_calls(), json::array({call(cmd)})) << cmd;
  }

  // The maximise button toggles, then asks for the new state.
  js("__barTest.click(document.getElementById('maximize')); return '';");
  ASSERT_TRUE(wait_js("document.getElementById('maximize').dataset.maximized === '1'"));
  EXPECT_EQ(take_calls(), json::array({call("win_toggle_maximize"), call("win_is_maximized")}));
  EXPECT_EQ(js("const m = document.getElementById('maximize');"
               "return m.title + '|' + m.getAttribute('aria-label');"),
            "Önceki boyut|Önceki boyut");
  // A resize of the page asks again.
  js("__barTest.maximized = false; window.dispatchEvent(new Event('resize')); return '';");
  ASSERT_TRUE(wait_js("document.getElementById('maximize').dataset.maximized === '0'"));
  EXPECT_EQ(js("return document.getElementById('maximize').title;"), "Büyüt");
  EXPECT_EQ(take_calls(), json::array({call("win_is_maximized")}));

  // Failures only reach the console.
  js("__barTest.fail = {tab_close: 'sabit sekme kapatılamaz', nav_home: 'etkin sekme bulunamadı',"
     " tab_activate: 'x', win_toggle_maximize: 'ana pencere bulunamadı'}; return '';");
  js("__barTest.click(document.querySelector('[data-close-tab=\"tab-1\"]'));"
     "__barTest.click(document.querySelector('[data-cmd=\"nav_home\"]'));"
     "__barTest.click(document.querySelector('[data-tab-id=\"crm\"]'));"
     "__barTest.click(document.getElementById('maximize')); return '';");
  ASSERT_TRUE(wait_js("__barTest.console.length >= 3"));
  EXPECT_EQ(console_messages(),
            json::parse(R"([["warn","[bar] sekme kapatılamadı:","sabit sekme kapatılamaz"],
                            ["warn","[bar] komut başarısız:","nav_home","etkin sekme bulunamadı"],
                            ["warn","[bar] komut başarısız:","win_toggle_maximize",
                             "ana pencere bulunamadı"]])"));
  // A failed toggle does not ask for the state.
  EXPECT_EQ(take_calls(),
            json::array({call("tab_close", {{"id", "tab-1"}}), call("nav_home"),
                         call("tab_activate", {{"id", "crm"}}), call("win_toggle_maximize")}));
}

TEST_F(BarPageTest, ColourStripChoosesTheColourOfChatAndMailTabs) {
  open(fixture_boot());
  take_calls();
  const std::string open_for =
      "const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2});"
      "__barTest.hit(document.querySelector('[data-tab-id=\"%\"]')).dispatchEvent(e);"
      "return String(e.defaultPrevented);";
  const auto open_strip = [&](const std::string& id) { return js(replace_all(open_for, "%", id)); };
  const auto strip_state = [&] {
    return parse(run_js(view_, R"(
      const p = document.getElementById('palette');
      const pressed = [...document.querySelectorAll('[aria-pressed="true"]')];
      return JSON.stringify({
        open: !p.hidden,
        editing: document.getElementById('tab-area').classList.contains('is-editing'),
        tabs: getComputedStyle(document.getElementById('tabs')).display,
        newTab: getComputedStyle(document.querySelector('.btn--new-tab')).display,
        label: p.getAttribute('aria-label'),
        pressed: pressed.map((s) => s.dataset.color),
        focus: document.activeElement.dataset.color ?? null,
        picker: document.getElementById('palette-input').value,
        preview: document.getElementById('palette-preview').style.color,
      });)"));
  };

  // The swatches, in their fixed order.
  EXPECT_EQ(js("return [...document.querySelectorAll('#palette-swatches > button')].map((s) =>"
               " s.dataset.color + '=' + s.style.getPropertyValue('--swatch') + '/' + s.title"
               " + '/' + s.getAttribute('aria-label')).join(' ');"),
            "#10b981=#10b981/#10b981/#10b981 #3b82f6=#3b82f6/#3b82f6/#3b82f6 "
            "#f59e0b=#f59e0b/#f59e0b/#f59e0b #ef4444=#ef4444/#ef4444/#ef4444 "
            "#8b5cf6=#8b5cf6/#8b5cf6/#8b5cf6 #ec4899=#ec4899/#ec4899/#ec4899 "
            "#06b6d4=#06b6d4/#06b6d4/#06b6d4 #9ca3af=#9ca3af/#9ca3af/#9ca3af");

  // A right-click on the chat tab opens the strip in its place.
  EXPECT_EQ(open_strip("chat"), "true");
  EXPECT_EQ(strip_state(), json::parse(R"J({"open":true,"editing":true,"tabs":"none",
      "newTab":"none","label":"Sohbet sekmesinin rengi","pressed":["#10b981"],
      "focus":"#10b981","picker":"#10b981","preview":"rgb(16, 185, 129)"})J"));
  // A press inside the strip that hits no control does nothing.
  js("__barTest.click(document.querySelector('.palette__label')); return '';");
  EXPECT_TRUE(strip_state()["open"].get<bool>());
  // A swatch sends its colour and closes the strip.
  js("__barTest.click(document.querySelector('[data-color=\"#f59e0b\"]')); return '';");
  EXPECT_EQ(take_calls(),
            json::array({call("tab_set_color", {{"id", "chat"}, {"color", "#f59e0b"}})}));
  EXPECT_EQ(strip_state()["open"], false);
  EXPECT_EQ(strip_state()["tabs"], "flex");

  // "Varsayılan" sends null.
  EXPECT_EQ(open_strip("mail"), "true");
  EXPECT_EQ(strip_state()["label"], "E-posta sekmesinin rengi");
  EXPECT_EQ(strip_state()["pressed"], json::array({"#8b5cf6"}));
  js("__barTest.click(document.querySelector('[data-palette=\"reset\"]')); return '';");
  EXPECT_EQ(take_calls(),
            json::array({call("tab_set_color", {{"id", "mail"}, {"color", nullptr}})}));

  // The picker previews while it moves and sends the committed value in
  // lower case.
  EXPECT_EQ(open_strip("chat"), "true");
  js("const i = document.getElementById('palette-input'); i.value = '#ABCDEF';"
     "i.dispatchEvent(new Event('input', {bubbles: true})); return '';");
  EXPECT_EQ(strip_state()["preview"], "rgb(171, 205, 239)");
  EXPECT_EQ(take_calls(), json::array());
  js("document.getElementById('palette-input').dispatchEvent(new Event('change', {bubbles: true}));"
     "return '';");
  EXPECT_EQ(take_calls(),
            json::array({call("tab_set_color", {{"id", "chat"}, {"color", "#abcdef"}})}));
  EXPECT_EQ(strip_state()["open"], false);

  // Escape, the close button and a click outside close it without a colour;
  // the click outside goes on to what it hit.
  EXPECT_EQ(open_strip("chat"), "true");
  EXPECT_EQ(
      js("const e = new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true});"
         "document.activeElement.dispatchEvent(e); return String(e.defaultPrevented);"),
      "true");
  EXPECT_EQ(strip_state()["open"], false);
  EXPECT_EQ(open_strip("chat"), "true");
  js("__barTest.click(document.querySelector('[data-palette=\"close\"]')); return '';");
  EXPECT_EQ(strip_state()["open"], false);
  EXPECT_EQ(open_strip("mail"), "true");
  js("__barTest.click(document.querySelector('[data-cmd=\"nav_back\"]')); return '';");
  EXPECT_EQ(strip_state()["open"], false);
  EXPECT_EQ(take_calls(), json::array({call("nav_back")}));

  // A colour that is not "#rrggbb" opens with white: no swatch pressed, the
  // first one focused.
  TabsPayload tabs;
  tabs.tabs = {{"chat", "Sohbet", false, "chat", "teal", 0},
               {"crm", "CRM", false, std::nullopt, std::nullopt, 0},
               {"tab-1", "Ek", true, std::nullopt, std::nullopt, 0}};
  push("tabs", tabs_payload_json(tabs));
  ASSERT_TRUE(wait_js("document.querySelectorAll('#tabs > .tab').length === 3"));
  EXPECT_EQ(open_strip("chat"), "true");
  const json state = strip_state();
  EXPECT_EQ(state["pressed"], json::array());
  EXPECT_EQ(state["focus"], "#10b981");
  EXPECT_EQ(state["picker"], "#ffffff");
  js("__barTest.click(document.querySelector('[data-palette=\"close\"]')); return '';");

  // Right-clicks on other tabs are left alone.
  EXPECT_EQ(open_strip("crm"), "false");
  EXPECT_EQ(open_strip("tab-1"), "false");
  EXPECT_EQ(strip_state()["open"], false);

  // A refused colour is only reported.
  js("__barTest.fail = {tab_set_color: 'geçersiz renk'}; return '';");
  EXPECT_EQ(open_strip("chat"), "true");
  js("__barTest.click(document.querySelector('[data-color=\"#ef4444\"]')); return '';");
  ASSERT_TRUE(wait_js("__barTest.console.length === 1"));
  EXPECT_EQ(console_messages(),
            json::parse(R"([["warn","[bar] sekme rengi kaydedilemedi:","geçersiz renk"]])"));
  EXPECT_EQ(take_calls(),
            json::array({call("tab_set_color", {{"id", "chat"}, {"color", "#ef4444"}})}));
}

TEST_F(BarPageTest, KeyboardShortcuts) {
  open(fixture_boot());
  take_calls();
  struct Case {
    const char* init;
    const char* command;  // null: none
  };
  const Case cases[] = {
      {"key: 'ArrowLeft', altKey: true", "nav_back"},
      {"key: 'ArrowRight', altKey: true", "nav_forward"},
      {"key: 'ArrowLeft'", nullptr},
      {"key: 'F5'", "nav_reload"},
      {"key: 'r', ctrlKey: true", "nav_reload"},
      {"key: 'R', ctrlKey: true, shiftKey: true", "nav_reload"},
      {"key: 'r', metaKey: true", "nav_reload"},
      {"key: 'r'", nullptr},
      {"key: 'F6', ctrlKey: true", "focus_next_webview"},
      {"key: 'F6'", nullptr},
      {"key: 'F12'", "open_devtools"},
      {"key: 'Escape'", nullptr},
      {"key: 'a', altKey: true", nullptr},
  };
  for (const Case& c : cases) {
    const std::string prevented = js(
        std::string("const e = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ") +
        c.init + "}); document.body.dispatchEvent(e); return String(e.defaultPrevented);");
    EXPECT_EQ(prevented, c.command ? "true" : "false") << c.init;
    EXPECT_EQ(take_calls(), c.command ? json::array({call(c.command)}) : json::array()) << c.init;
  }
}

TEST_F(BarPageTest, DragAreaMovesAndMaximisesTheWindow) {
  open(fixture_boot());
  take_calls();
  // Presses at a point of the bar: on empty parts of the drag area, on the
  // tab strip's free space, on controls and on tabs.
  const auto press_at = [&](const std::string& where, int button = 0, int detail = 1) {
    return js(
        "const r = document.querySelector('" + where +
        "').getBoundingClientRect();"
        "const x = r.right - 3, y = r.top + r.height / 2;"
        "const e = new MouseEvent('mousedown', {bubbles: true, cancelable: true, clientX: x,"
        " clientY: y, button: " +
        std::to_string(button) + ", detail: " + std::to_string(detail) +
        "});"
        "document.elementFromPoint(x, y).dispatchEvent(e); return String(e.defaultPrevented);");
  };
  const json drag = json::array({call("plugin:window|start_dragging")});

  EXPECT_EQ(press_at("#tab-area"), "true");
  EXPECT_EQ(take_calls(), drag);
  EXPECT_EQ(press_at(".bar__nav"), "false");  // the last button's edge
  EXPECT_EQ(take_calls(), json::array());
  EXPECT_EQ(press_at("#tab-area", 2), "false");
  EXPECT_EQ(take_calls(), json::array());
  for (const char* control :
       {"[data-tab-id=\"crm\"]", "[data-tab-id=\"chat\"]", "[data-close-tab=\"tab-2\"]",
        ".btn--new-tab", "#update-pill", "[data-cmd=\"win_close\"]"}) {
    EXPECT_EQ(press_at(control), "false") << control;
    EXPECT_EQ(take_calls(), json::array()) << control;
  }

  // Without the update button the slot is free space of the drag area.
  push("update", R"({"phase":"idle"})");
  ASSERT_TRUE(wait_js("document.getElementById('update-pill').hidden"));
  EXPECT_EQ(press_at("#slot"), "true");
  EXPECT_EQ(take_calls(), drag);

  // A double press toggles maximise and refreshes the button.
  EXPECT_EQ(press_at("#slot", 0, 2), "true");
  ASSERT_TRUE(wait_js("document.getElementById('maximize').dataset.maximized === '1'"));
  EXPECT_EQ(take_calls(), json::array({call("win_toggle_maximize"), call("win_is_maximized")}));

  // The colour strip is no drag handle.
  js("document.querySelector('[data-tab-id=\"chat\"]').dispatchEvent("
     "new MouseEvent('contextmenu', {bubbles: true, cancelable: true})); return '';");
  ASSERT_TRUE(wait_js("!document.getElementById('palette').hidden"));
  EXPECT_EQ(press_at(".palette__label"), "false");
  EXPECT_EQ(press_at("#palette"), "false");
  EXPECT_EQ(take_calls(), json::array());
}

TEST_F(BarPageTest, WithoutTheBridgeTheBarStaysWithItsDefaults) {
  open(fixture_boot(), /*with_ipc=*/false);
  ASSERT_TRUE(wait_js("__barTest.console.length > 0"));
  EXPECT_EQ(console_messages(),
            json::parse(R"([["error","[bar] açılış başarısız:","Error: IPC yok"]])"));
  EXPECT_EQ(js("const css = (s, p) => getComputedStyle(document.querySelector(s))[p];"
               "return JSON.stringify([document.querySelectorAll('#tabs > *').length,"
               " document.getElementById('update-pill').hidden,"
               " document.getElementById('controls').hidden, css('.bar', 'backgroundColor'),"
               " css('.bar', 'height'), typeof window.__telvoApply]);"),
            R"J([0,true,false,"rgb(16, 16, 16)","36px","function"])J");
  // Clicks fail quietly into the console; pushes still work.
  js("__barTest.click(document.querySelector('[data-cmd=\"nav_home\"]')); return '';");
  ASSERT_TRUE(wait_js("__barTest.console.length === 2"));
  EXPECT_EQ(console_messages()[1],
            json::parse(R"(["warn","[bar] komut başarısız:","nav_home","Error: IPC yok"])"));
  push("tabs", tabs_payload_json(fixture_boot().tabs));
  EXPECT_TRUE(wait_js("document.querySelectorAll('#tabs > .tab').length === 5"));
}

TEST_F(BarPageTest, TheShellsStateReachesThePage) {
  config::LaunchConfig config;
  config.crm_url = *url::Url::parse("https://crm.example");
  auto state = std::make_shared<state::AppState>(
      std::move(config), "crm.example", auth::TokenState::Missing, std::nullopt,
      theme::fallback_theme(theme::ThemeScheme::Light), update::new_update_status("0.9.1"));
  state->tabs.tabs = {{.id = "crm", .title = "Telvo CRM", .kind = tabs::TabKind::Main},
                      {.id = "tab-1", .title = "Ek", .unread = 5, .kind = tabs::TabKind::Extra}};
  state->tabs.active = "crm";
  shell::manage(app(), state);

  // The start payload is the real command's answer.
  json boot;
  commands::IpcCall ready{"bar_ready", json::object(), "bar", app(),
                          shell::IpcReply([&](bool resolved, std::string text) {
                            EXPECT_TRUE(resolved) << text;
                            boot = json::parse(text);
                          })};
  ready.reply.settle(bar_ready(ready));
  open_with(boot.dump());
  EXPECT_EQ(js("return [...document.querySelectorAll('#tabs .tab')].map((t) => t.dataset.tabId"
               " + ':' + t.getAttribute('aria-selected')).join(' ');"),
            "crm:true tab-1:false");
  EXPECT_EQ(js("return document.documentElement.dataset.scheme + ' ' +"
               " document.getElementById('update-pill').hidden;"),
            "light true");

  // Count what the shell hands to the page from here on.
  js("const apply = window.__telvoApply; window.__applied = [];"
     "window.__telvoApply = (kind, payload) => { __applied.push(kind); apply(kind, payload); };"
     "return '';");
  const auto applied = [&] { return js("return __applied.join(' ');"); };

  // Tabs are pushed whatever changed.
  {
    std::lock_guard lock(state->tabs_mutex);
    state->tabs.active = "tab-1";
  }
  push_tabs_to_bar(app());
  push_tabs_to_bar(app());
  ASSERT_TRUE(wait_js("__applied.length === 2"));
  EXPECT_EQ(js("return document.querySelector('[aria-selected=\"true\"]').dataset.tabId;"),
            "tab-1");

  // An update status is pushed only when it differs from the stored one.
  update::UpdateStatus status = update::new_update_status("0.9.1");
  push_update_to_bar(app(), status);
  status.phase = update::UpdatePhase::Available;
  status.new_version = "0.9.3";
  push_update_to_bar(app(), status);
  push_update_to_bar(app(), status);
  ASSERT_TRUE(wait_js("!document.getElementById('update-pill').hidden"));
  push_tabs_to_bar(app());
  ASSERT_TRUE(wait_js("__applied.length === 4"));
  EXPECT_EQ(applied(), "tabs tabs update tabs");
  EXPECT_EQ(js("return document.getElementById('update-text').textContent;"), "v0.9.3 hazır");
}

// The whole road through the shell's own bridge: the page served by the
// app-page scheme in the view labelled "bar", the grant check, and the real
// `bar_ready` behind the application's command handler. Every other command
// is recorded and answered with null.
TEST(BarPageBridgeTest, BarReadyAndClicksTravelThroughTheShellsBridge) {
  struct Received {
    std::string command;
    json args;
    std::string label;
  };
  auto received = std::make_shared<std::vector<Received>>();
  shell::Builder builder;
  builder.invoke_handler([received](shell::AppHandle app, shell::IpcRequest& request) {
    received->push_back({request.command, request.args, request.label});
    commands::CommandTable table;
    register_bar_commands(table);
    const commands::CommandEntry* entry = table.find(request.command);
    if (!entry) {
      request.reply.resolve(nullptr);
      return true;
    }
    commands::IpcCall call{request.command, request.args, request.label, std::move(app),
                           request.reply};
    call.reply.settle(entry->handler(call));
    return true;
  });
  auto built = builder.build(manifest::app_context(manifest::embedded_asset_table()), 0, nullptr);
  ASSERT_TRUE(built.has_value());
  const shell::AppHandle app = (*built);

  config::LaunchConfig config;
  config.crm_url = *url::Url::parse("https://crm.example");
  config.test = true;
  auto state = std::make_shared<state::AppState>(
      std::move(config), "crm.example", auth::TokenState::Missing, std::nullopt,
      theme::fallback_theme(theme::ThemeScheme::Light), update::new_update_status("0.9.1"));
  state->tabs.tabs = {
      {.id = "crm", .title = "Telvo CRM", .kind = tabs::TabKind::Main},
      {.id = "mail", .title = "E-posta", .unread = 120, .kind = tabs::TabKind::Mail},
      {.id = "tab-3", .title = "Ek", .kind = tabs::TabKind::Extra}};
  state->tabs.tab_colors = {{"mail", "#ef4444"}};
  state->tabs.active = "tab-3";
  shell::manage(app, state);

  shell::WindowSpec window;
  window.label = "main";
  ASSERT_TRUE((shell::create_window(app, window)).has_value());
  shell::WebViewSpec spec;
  spec.label = "bar";
  spec.url = "bar.html";
  ASSERT_TRUE((shell::create_webview(app, std::move(spec))).has_value());
  WebKitWebView* view = shell::find_webview(app, "bar");
  ASSERT_NE(view, nullptr);
  const auto js = [&](const std::string& body) {
    return run_js(view, body).value_or("<script failed>");
  };
  ASSERT_TRUE(wait_until(
      [&] { return js("return String(document.querySelectorAll('#tabs .tab').length);") == "3"; }));

  EXPECT_EQ(js("const r = document.documentElement;"
               "const mail = document.querySelector('[data-tab-id=\"mail\"]');"
               "return JSON.stringify([r.dataset.scheme, r.dataset.env, r.dataset.platform,"
               " document.querySelector('[aria-selected=\"true\"]').dataset.tabId,"
               " mail.style.getPropertyValue('--tab-color'),"
               " mail.querySelector('.tab__badge').textContent]);"),
            R"(["light","test","linux","tab-3","#ef4444","99+"])");
  ASSERT_FALSE(received->empty());
  EXPECT_EQ(received->front().command, "bar_ready");
  EXPECT_EQ(received->front().args, json::object());
  EXPECT_EQ(received->front().label, "bar");

  received->clear();
  js("document.querySelector('[data-close-tab=\"tab-3\"]').click(); return '';");
  ASSERT_TRUE(wait_until([&] { return !received->empty(); }));
  EXPECT_EQ(received->front().command, "tab_close");
  EXPECT_EQ(received->front().args, json({{"id", "tab-3"}}));

  if (GtkWindow* main = shell::find_window(app, "main")) gtk_widget_destroy(GTK_WIDGET(main));
}

// Pixels of the painted bar: the theme's background where nothing is drawn.
// With TELVO_BAR_SNAPSHOT_DIR set, the snapshots are also written there as
// PNG files for a look by eye.
class BarSnapshot {
 public:
  explicit BarSnapshot(WebKitWebView* view) {
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<BarSnapshot*>(data);
          self->surface_.reset(
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
          self->done_ = true;
        },
        this);
    if (!wait_until([&] { return done_; })) ADD_FAILURE() << "no snapshot";
  }

  bool ok() const {
    return surface_ && cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS;
  }

  // "#rrggbb" of one pixel.
  std::string pixel(int x, int y) {
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    std::uint32_t argb;
    std::memcpy(&argb, data + y * stride + x * 4, 4);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (argb >> 16) & 0xff, (argb >> 8) & 0xff,
                  argb & 0xff);
    return text;
  }

  void save_if_asked(const std::string& name) {
    const char* folder = std::getenv("TELVO_BAR_SNAPSHOT_DIR");
    if (!folder || !*folder) return;
    const auto path = std::filesystem::path(folder) / name;
    EXPECT_EQ(cairo_surface_write_to_png(surface_.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
  }

 private:
  struct Destroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  std::unique_ptr<cairo_surface_t, Destroy> surface_;
  bool done_ = false;
};

TEST_F(BarPageTest, PaintsTheThemeInLightAndDark) {
  BarBoot boot = fixture_boot();
  boot.tabs.tabs[0].title = "Telvo CRM";
  open(boot);
  ASSERT_TRUE(wait_until([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(view_)) &&
           gtk_widget_get_allocated_width(GTK_WIDGET(view_)) >= 1200;
  }));
  // An empty point of the drag area, right of the new-tab button.
  const json spot = parse(run_js(view_,
                                 "const r = document.querySelector('.btn--new-tab')"
                                 ".getBoundingClientRect();"
                                 "return JSON.stringify([Math.round(r.right + 40), 8]);"));
  const int x = spot[0].get<int>();
  const int y = spot[1].get<int>();

  struct Case {
    theme::ThemeScheme scheme;
    const char* file;
  };
  for (const Case c : {Case{theme::ThemeScheme::Dark, "telvo-bar-dark.png"},
                       Case{theme::ThemeScheme::Light, "telvo-bar-light.png"}}) {
    const theme::Theme theme = theme::fallback_theme(c.scheme);
    push("theme", *theme::theme_json(theme));
    ASSERT_TRUE(wait_js(std::string("document.documentElement.dataset.scheme === '") +
                        (c.scheme == theme::ThemeScheme::Light ? "light" : "dark") + "'"));
    finish_fades();
    BarSnapshot snapshot(view_);
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(snapshot.pixel(x, y), theme.bg) << c.file;
    // The bottom border.
    EXPECT_EQ(snapshot.pixel(x, 35), theme.border) << c.file;
    snapshot.save_if_asked(c.file);
  }

  // The colour strip open over the tabs, in the light theme.
  js("document.querySelector('[data-tab-id=\"chat\"]').dispatchEvent("
     "new MouseEvent('contextmenu', {bubbles: true, cancelable: true})); return '';");
  ASSERT_TRUE(wait_js("!document.getElementById('palette').hidden"));
  finish_fades();
  BarSnapshot palette(view_);
  ASSERT_TRUE(palette.ok());
  palette.save_if_asked("telvo-bar-palette.png");

  // Test mode.
  js("document.documentElement.dataset.env = 'test';"
     "document.getElementById('env-badge').hidden = false; return '';");
  js("__barTest.click(document.querySelector('[data-palette=\"close\"]')); return '';");
  finish_fades();
  BarSnapshot test_mode(view_);
  ASSERT_TRUE(test_mode.ok());
  EXPECT_EQ(test_mode.pixel(x, y), "#7c2d12");
  test_mode.save_if_asked("telvo-bar-test.png");
}

}  // namespace
}  // namespace telvo::bar
