// The IPC bridge with real web views: page calls through window.__telvoIpc
// reach a command table of fakes through the real dispatcher and wiring;
// refusals, unknown names, argument errors, task answers from a worker
// thread, calls from frames inside a page, the bar page under its policy and
// window dragging.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.h"
#include "commands/dispatcher.h"
#include "main/command_wiring.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/ipc/ipc_bridge.h"
#include "shell/views/app_scheme.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "shell/web_process/protocol.h"
#include "webview_test_support.h"

namespace telvo {
namespace {

using shell::test::LoadWatch;
using shell::test::LocalServer;
using shell::test::run_js;
using shell::test::wait_until;
using shell::test::xdotool;

// What the fake commands saw.
struct CallLog {
  struct Entry {
    std::string command;
    std::string caller;
    nlohmann::ordered_json args;
    std::thread::id thread;
  };

  void add(const commands::IpcCall& call) {
    std::lock_guard lock(mutex);
    entries.push_back({call.command, call.caller, call.args, std::this_thread::get_id()});
  }
  std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
  void clear() {
    std::lock_guard lock(mutex);
    entries.clear();
  }
  int count(std::string_view command) {
    const auto all = snapshot();
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [&](const Entry& e) { return e.command == command; }));
  }

  std::mutex mutex;
  std::vector<Entry> entries;
};

// Fakes under real command names, so that the built-in grants admit them.
// The program registers none of these bodies.
commands::CommandTable fake_commands(std::shared_ptr<CallLog> log) {
  using commands::CommandKind;
  using commands::IpcCall;
  commands::CommandTable table;
  table.add("crm_target", CommandKind::MainThread, [log](IpcCall& call) -> commands::CommandResult {
    log->add(call);
    return nlohmann::ordered_json{{"caller", call.caller}, {"echo", call.args}};
  });
  table.add("retry_connection", CommandKind::Task, [log](IpcCall& call) -> commands::CommandResult {
    log->add(call);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return nlohmann::ordered_json("from a worker");
  });
  table.add("tab_close", CommandKind::MainThread, [log](IpcCall& call) -> commands::CommandResult {
    log->add(call);
    const auto id = commands::take_string(call, "id");
    if (!id) return id.failure();
    return nlohmann::ordered_json(*id);
  });
  table.add("bar_ready", CommandKind::MainThread, [log](IpcCall& call) -> commands::CommandResult {
    log->add(call);
    return nlohmann::ordered_json::object();
  });
  return table;
}

std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

class IpcBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_thread_ = std::this_thread::get_id();
    app_.emplace(shell::test::build_app(command_invoke_handler(fake_commands(log_))));
    ASSERT_NE(shell::test::open_main_window(app(), 800, 200), nullptr);
  }

  void TearDown() override {
    if (GtkWindow* window = shell::find_window(app(), "main")) {
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    app_.reset();
  }

  const shell::AppHandle& app() const { return *app_; }

  // A view in the main window that has finished loading `url`.
  WebKitWebView* open(std::string label, std::string url) {
    shell::WebViewSpec spec;
    spec.label = label;
    auto made = shell::create_webview(app(), std::move(spec));
    EXPECT_TRUE(made.has_value()) << made.error();
    WebKitWebView* view = shell::find_webview(app(), label);
    if (!view) return nullptr;
    LoadWatch watch(view);
    webkit_web_view_load_uri(view, shell::webview_url(url).c_str());
    EXPECT_TRUE(watch.wait_first()) << url;
    if (url == "offline.html") {
      // The offline page asks for the CRM host as it loads; where the grants
      // let that call through, it is not one of the test's own.
      wait_until([&] { return log_->count("crm_target") > 0; }, std::chrono::seconds(1));
      log_->clear();
    }
    return view;
  }

  // Calls the command through the page's bridge: "ok:" and the value as
  // JSON, or "err:", the type of the rejection and its text.
  static std::string invoke(WebKitWebView* view, std::string_view command,
                            std::string_view args_js = "{}") {
    const std::string body =
        "try {"
        "  const value = await window.__telvoIpc.invoke(" +
        nlohmann::ordered_json(command).dump() + ", " + std::string(args_js) +
        ");"
        "  return 'ok:' + JSON.stringify(value);"
        "} catch (error) {"
        "  return 'err:' + typeof error + ':' + String(error);"
        "}";
    return run_js(view, body).value_or("(no result)");
  }

  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::thread::id main_thread_;
  std::optional<shell::AppHandle> app_;
};

TEST_F(IpcBridgeTest, CallResolvesWithTheCommandsValue) {
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);

  EXPECT_EQ(invoke(view, "crm_target", R"({list: [1, "şç", null], nested: {yes: true}})"),
            R"(ok:{"caller":"crm","echo":{"list":[1,"şç",null],"nested":{"yes":true}}})");
  // Without arguments the page sends an empty object.
  EXPECT_EQ(invoke(view, "crm_target", "undefined"), R"(ok:{"caller":"crm","echo":{}})");
  ASSERT_EQ(log_->count("crm_target"), 2);
  EXPECT_EQ(log_->snapshot().front().thread, main_thread_);

  // The entry point cannot be replaced by assignment, and WebKit's own
  // message handlers offer no way around it.
  EXPECT_EQ(run_js(view, "return typeof (window.webkit && window.webkit.messageHandlers);"),
            "undefined");
  EXPECT_EQ(run_js(view,
                   "const before = window.__telvoIpc;"
                   "try { window.__telvoIpc = null; } catch (e) {}"
                   "return String(window.__telvoIpc === before);"),
            "true");
}

TEST_F(IpcBridgeTest, TaskCommandAnswersFromAWorkerThread) {
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);

  EXPECT_EQ(invoke(view, "retry_connection"), R"(ok:"from a worker")");
  const auto entries = log_->snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].thread, main_thread_);
}

TEST_F(IpcBridgeTest, GrantCheckRefusesBeforeAnyCommandRuns) {
  LocalServer server;
  server.add_html("/page.html", "<!doctype html><title>remote</title>");
  struct Case {
    std::string label;
    std::string url;
    std::string command;
  };
  const std::vector<Case> cases = {
      // The offline page may not close tabs.
      {"crm", "offline.html", "tab_close"},
      // An app page in an extra tab holds no grant at all.
      {"tab-1", "offline.html", "crm_target"},
      // A remote page that is no built-in CRM address holds none either.
      {"chat", server.url("/page.html"), "crm_target"},
      // Window dragging is the bar's, as an app page only.
      {"mail", "offline.html", std::string(shell::kStartDraggingCommand)},
      {"bar", server.url("/page.html"), std::string(shell::kStartDraggingCommand)},
      // No page holds the facilities' commands.
      {"bar", "bar.html", "plugin:updater|check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.url + " " + c.command);
    WebKitWebView* view = open(c.label, c.url);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(invoke(view, c.command, "{id: 'tab-1'}"), "err:string:" + refusal(c.command));
    ASSERT_TRUE(shell::close_webview(app(), c.label));
  }
  EXPECT_EQ(log_->count("crm_target"), 0);
  EXPECT_EQ(log_->count("tab_close"), 0);
}

// The grant check follows the document that calls: a view that goes from a
// granted page to one without grants and back is judged by each in turn.
TEST_F(IpcBridgeTest, EachCallIsJudgedByTheDocumentItCameFrom) {
  LocalServer server;
  server.add_html("/page.html", "<!doctype html><title>remote</title>");
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);
  const auto go = [&](const std::string& url) {
    LoadWatch watch(view);
    webkit_web_view_load_uri(view, shell::webview_url(url).c_str());
    ASSERT_TRUE(watch.wait_first()) << url;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(invoke(view, "crm_target"), R"(ok:{"caller":"crm","echo":{}})");
    go(server.url("/page.html"));
    EXPECT_EQ(invoke(view, "crm_target"), "err:string:" + refusal("crm_target"));
    go("offline.html");
    log_->clear();
  }
  EXPECT_EQ(invoke(view, "crm_target"), R"(ok:{"caller":"crm","echo":{}})");
}

// Names are compared whole, as bytes: one that only begins with a command's
// name, also before a NUL, is no command.
TEST_F(IpcBridgeTest, NamesAreComparedWhole) {
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);
  using namespace std::string_literals;
  for (const std::string& name :
       {"crm_target\0x"s, "crm_target\0"s, "crm_target "s, "CRM_TARGET"s}) {
    const std::string literal = nlohmann::ordered_json(name).dump();
    // The refusal names the command exactly as invoked, NUL and all.
    const auto answer = run_js(view, "try { await window.__telvoIpc.invoke(" + literal +
                                         ", {}); return 'resolved'; }"
                                         "catch (error) { return JSON.stringify(error); }");
    EXPECT_EQ(answer, nlohmann::ordered_json(refusal(name)).dump()) << literal;
  }
  EXPECT_EQ(log_->count("crm_target"), 0);
  EXPECT_EQ(invoke(view, "crm_target"), R"(ok:{"caller":"crm","echo":{}})");
}

// A call over the bridge's bounds is refused in the page's process, before
// anything is sent, with a short text that quotes nothing of it: a name
// longer than the longest command, arguments over their bound, counted in
// UTF-8 bytes. A name as long as the longest command and arguments as large
// as the bound still reach the program.
TEST_F(IpcBridgeTest, CallsOverTheBridgesBoundsAreRefusedBeforeTheyAreSent) {
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);
  const std::size_t longest = shell::web_process::kMaxCommandName;
  const std::string too_long = "err:string:" + std::string(shell::web_process::kCommandNameTooLong);
  const std::string too_large = "err:string:" + std::string(shell::web_process::kArgsTooLarge);

  const std::string at_bound(longest, 'x');
  EXPECT_EQ(invoke(view, at_bound), "err:string:" + refusal(at_bound));
  EXPECT_EQ(invoke(view, std::string(longest + 1, 'x')), too_long);
  // Two bytes for one UTF-16 unit: over the bound in bytes only.
  std::string wide;
  for (std::size_t i = 0; i < longest / 2 + 1; ++i) wide += "ş";
  EXPECT_EQ(invoke(view, wide), too_long);
  EXPECT_EQ(run_js(view,
                   "try { await window.__telvoIpc.invoke('x'.repeat(48 << 20)); return 'sent'; }"
                   "catch (error) { return String(error); }"),
            shell::web_process::kCommandNameTooLong);

  // {"a":"..."}: 8 bytes around the text.
  const std::size_t room = shell::web_process::kMaxArgsBytes - 8;
  const auto echoed = [&](const std::string& text_js) {
    return run_js(view,
                  "try { const v = await window.__telvoIpc.invoke('crm_target', {a: " + text_js +
                      "}); return 'ok:' + v.echo.a.length; }"
                      "catch (error) { return 'err:' + typeof error + ':' + String(error); }")
        .value_or("(no result)");
  };
  EXPECT_EQ(echoed("'y'.repeat(" + std::to_string(room) + ")"), "ok:" + std::to_string(room));
  EXPECT_EQ(echoed("'y'.repeat(" + std::to_string(room + 1) + ")"), too_large);
  EXPECT_EQ(echoed("'ş'.repeat(" + std::to_string(room / 2 + 1) + ")"), too_large);
  EXPECT_EQ(echoed("'y'.repeat(48 << 20)"), too_large);
  EXPECT_EQ(log_->count("crm_target"), 1);
}

// The program refuses a call over the bounds too, before it reads it: a
// message no sound web process sends (its extension refuses such calls)
// runs no command, however it is granted, and is answered. A message made
// here has no way back to a page: WebKit reports each answer to it as a
// critical, which the test counts.
TEST_F(IpcBridgeTest, ProgramRefusesAMessageOverTheBoundsItself) {
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);
  int answers = 0;
  const guint handler = g_log_set_handler(
      nullptr, G_LOG_LEVEL_CRITICAL,
      [](const gchar*, GLogLevelFlags, const gchar* text, gpointer count) {
        if (std::string_view(text).find("webkit_user_message_send_reply") != std::string::npos) {
          ++*static_cast<int*>(count);
        }
      },
      &answers);
  const auto deliver = [&](const std::string& name, const std::string& args) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, name.data(), name.size(), 1);
    WebKitUserMessage* message = webkit_user_message_new(
        shell::web_process::kIpcMessage,
        g_variant_new("(@ayss)", bytes, args.c_str(), "telvo-app://localhost/offline.html"));
    g_object_ref_sink(message);
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "user-message-received", message, &handled);
    g_object_unref(message);
    return handled;
  };
  const auto args_of = [](std::size_t size) {
    return "{\"a\":\"" + std::string(size, 'y') + "\"}";
  };
  EXPECT_TRUE(deliver("crm_target", args_of(100)));
  EXPECT_EQ(log_->count("crm_target"), 1);
  EXPECT_TRUE(deliver("crm_target", args_of(shell::web_process::kMaxArgsBytes)));
  EXPECT_TRUE(deliver(std::string(48 << 20, 'x'), "{}"));
  g_log_remove_handler(nullptr, handler);
  EXPECT_EQ(log_->count("crm_target"), 1);
  EXPECT_EQ(answers, 3);
}

TEST_F(IpcBridgeTest, UnknownNamesAndArgumentErrors) {
  WebKitWebView* view = open("bar", "bar.html");
  ASSERT_NE(view, nullptr);

  // Granted to the bar, but no such command is registered.
  EXPECT_EQ(invoke(view, "nav_home"), "err:string:command nav_home not found");
  EXPECT_EQ(
      invoke(view, "tab_close", "{}"),
      "err:string:" + commands::argument_error("tab_close", "id", "missing required key").text);
  EXPECT_EQ(invoke(view, "tab_close", "{id: 'tab-2', other: 1}"), R"(ok:"tab-2")");
  // Arguments that cannot be sent at all fail in the page.
  // Arguments travel as JSON: members without a JSON form are left out, a
  // value without one fails in the page.
  EXPECT_EQ(invoke(view, "tab_close", "{id: 'tab-3', skip: () => 1}"), R"(ok:"tab-3")");
  const std::string unsendable =
      invoke(view, "tab_close", "(() => { const o = {id: 'x'}; o.self = o; return o; })()");
  EXPECT_EQ(unsendable.rfind("err:string:", 0), 0u) << unsendable;
  EXPECT_EQ(log_->count("tab_close"), 3);
}

// Only the main frame of a page gets an entry point: a frame inside the page,
// even of the page's own origin and in a view granted the command, has none
// of its own and no message handler to post to.
TEST_F(IpcBridgeTest, FrameInsideAGrantedPageHasNoEntryPoint) {
  WebKitWebView* view = open("crm", "offline.html");
  ASSERT_NE(view, nullptr);

  const auto report = run_js(view, R"(
    const frame = document.createElement('iframe');
    const loaded = new Promise((resolve) => { frame.onload = resolve; });
    frame.src = 'offline.html';
    document.body.appendChild(frame);
    await loaded;
    const inner = frame.contentWindow;
    return JSON.stringify({
      bridge: typeof inner.__telvoIpc,
      handlers: typeof (inner.webkit && inner.webkit.messageHandlers),
    });
  )");
  ASSERT_TRUE(report);
  const auto parsed = nlohmann::ordered_json::parse(*report);
  EXPECT_EQ(parsed["bridge"], "undefined");
  EXPECT_EQ(parsed["handlers"], "undefined");
  // The frame's own load asked for the CRM host through no bridge; the page
  // itself still reaches it.
  EXPECT_EQ(log_->count("crm_target"), 0);
  EXPECT_EQ(invoke(view, "crm_target", "{}"), R"(ok:{"caller":"crm","echo":{}})");
}

// A page's new window is a view of its own: its calls are judged by its own
// label and document, also when the opener makes them through the popup's
// entry point, and an entry point kept after its document was replaced no
// longer works.
TEST_F(IpcBridgeTest, PopupIsJudgedAsItsOwnView) {
  shell::WebViewSpec spec;
  spec.label = "crm";
  spec.url = "offline.html";
  spec.hooks.new_window = [this](WebKitWebView* opener, const std::string&) {
    shell::WebViewSpec popup;
    popup.label = "tab-1";
    popup.related_view = shell::GObjectPtr<WebKitWebView>::ref(opener);
    popup.initialization_script = "window.__telvoPopupScript = 'own';";
    popup.hooks.new_window = [](WebKitWebView*, const std::string&) { return nullptr; };
    if (!(shell::create_webview(app(), std::move(popup))).has_value()) {
      return static_cast<WebKitWebView*>(nullptr);
    }
    return shell::find_webview(app(), "tab-1");
  };
  ASSERT_TRUE((shell::create_webview(app(), std::move(spec))).has_value());
  WebKitWebView* view = shell::find_webview(app(), "crm");
  LoadWatch watch(view);
  ASSERT_TRUE(watch.wait_first());
  ASSERT_TRUE(wait_until([&] { return log_->count("crm_target") > 0; }));
  log_->clear();
  // A person's click on the view pays for the app page's new window.
  TELVO_REQUIRE_XDOTOOL();
  ASSERT_TRUE(shell::test::click_view(GTK_WIDGET(view), 5, 5));
  ASSERT_TRUE(wait_until([&] {
    return shell::webview_tickets(view)->act_unused(shell::PageTickets::Action::Open,
                                                    shell::PageTickets::kActLasts,
                                                    shell::PageTickets::Clock::now());
  }));

  const auto opened = run_js(view, R"(
    window.popup = window.open('offline.html?popup');
    await new Promise((resolve) => {
      const check = () => window.popup.document.readyState === 'complete' &&
                          window.popup.location.search === '?popup' ? resolve() :
                          setTimeout(check, 20);
      check();
    });
    window.kept = window.popup.__telvoIpc.invoke;
    return typeof window.kept;
  )");
  ASSERT_EQ(opened, "function");
  WebKitWebView* popup = shell::find_webview(app(), "tab-1");
  ASSERT_NE(popup, nullptr);
  // The popup runs its own initialisation script, not its opener's.
  EXPECT_EQ(run_js(popup, "return String(window.__telvoPopupScript);"), "own");

  // An app page in an extra tab holds no grant, whoever calls its entry point.
  EXPECT_EQ(invoke(popup, "crm_target"), "err:string:" + refusal("crm_target"));
  const auto through_opener = run_js(view, R"(
    try { await window.kept('crm_target', {}); return 'resolved'; }
    catch (error) { return String(error); }
  )");
  EXPECT_EQ(through_opener, refusal("crm_target"));
  EXPECT_EQ(log_->count("crm_target"), 0);

  // Once the popup shows another document, the kept function is dead.
  const auto stale = run_js(view, R"(
    window.popup.location.href = 'offline.html?next';
    await new Promise((resolve) => {
      const check = () => {
        let done = false;
        try { done = window.popup.location.search === '?next' &&
                     window.popup.document.readyState === 'complete'; } catch (e) {}
        done ? resolve() : setTimeout(check, 20);
      };
      check();
    });
    try { window.kept('crm_target', {}); return 'called'; }
    catch (error) { return String(error); }
  )");
  EXPECT_EQ(stale, "the page that made this IPC entry point is gone");
  // The opener itself is judged as what it is.
  EXPECT_EQ(invoke(view, "crm_target", "{}"), R"(ok:{"caller":"crm","echo":{}})");
}

TEST_F(IpcBridgeTest, FrameOfAnotherOriginGetsNoBridge) {
  LocalServer top;
  LocalServer other;  // another port: another origin
  top.add_html("/top.html",
               "<!doctype html><script>"
               "window.addEventListener('message', (e) => { window.frameReport = e.data; });"
               "</script><iframe src='" +
                   other.url("/frame.html") + "'></iframe>");
  other.add_html("/frame.html", R"(<!doctype html><script>
    const out = {own: typeof window.__telvoIpc};
    try { out.top = typeof window.top.__telvoIpc; } catch (e) { out.top = 'blocked'; }
    out.handlers = typeof (window.webkit && window.webkit.messageHandlers);
    parent.postMessage(JSON.stringify(out), '*');
  </script>)");
  WebKitWebView* view = open("crm", top.url("/top.html"));
  ASSERT_NE(view, nullptr);

  std::string report;
  ASSERT_TRUE(wait_until([&] {
    report = run_js(view, "return window.frameReport || '';").value_or("");
    return !report.empty();
  }));
  const auto parsed = nlohmann::ordered_json::parse(report);
  EXPECT_EQ(parsed["own"], "undefined");
  EXPECT_EQ(parsed["top"], "blocked");
  EXPECT_EQ(parsed["handlers"], "undefined");
  EXPECT_EQ(run_js(view, "return typeof window.__telvoIpc;"), "object");
  EXPECT_EQ(log_->count("crm_target"), 0);
}

// The bar page is an app page under its content-security policy (scripts
// from its own origin only); the entry point reaches its script all the same.
TEST_F(IpcBridgeTest, BarPageUnderItsPolicyUsesTheBridge) {
  WebKitWebView* view = open("bar", "bar.html");
  ASSERT_NE(view, nullptr);
  // The policy is in force: an inline script of the page's own is blocked.
  const auto inline_script = run_js(view, R"(
    return await new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation',
                                (e) => resolve('blocked:' + e.effectiveDirective), {once: true});
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.head.appendChild(script);
      if (window.inlineRan) resolve('ran');
    });
  )");
  EXPECT_EQ(inline_script, "blocked:script-src-elem");

  // bar.js asks for its start payload through the bridge as it starts.
  ASSERT_TRUE(wait_until([&] { return log_->count("bar_ready") >= 1; }));
  EXPECT_EQ(log_->snapshot().front().caller, "bar");

  // Allowed; with no mouse button held nothing moves.
  EXPECT_EQ(invoke(view, shell::kStartDraggingCommand), "ok:null");
}

// A press on the bar's drag area makes the bar page ask for the drag; the
// window then follows the pointer while the button is held.
TEST_F(IpcBridgeTest, PressOnTheBarsDragAreaMovesTheWindow) {
  TELVO_REQUIRE_XDOTOOL();
  WebKitWebView* view = open("bar", "bar.html");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_until([&] { return log_->count("bar_ready") >= 1; }));
  GtkWidget* window = GTK_WIDGET(shell::find_window(app(), "main"));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(window); }));

  // A point of the bar that is a drag handle and no control.
  const auto point = run_js(view, R"(
    const y = Math.round(window.innerHeight / 2);
    for (let x = Math.round(window.innerWidth / 2); x > 0; x -= 5) {
      const element = document.elementFromPoint(x, y);
      const region = element && element.closest('[data-telvo-drag-region]');
      if (region && region.getAttribute('data-telvo-drag-region') === 'deep' &&
          !element.closest('button, input, label, [role="tab"]')) {
        return x + ',' + y;
      }
    }
    return '';
  )");
  ASSERT_TRUE(point && !point->empty());
  const int page_x = std::stoi(point->substr(0, point->find(',')));
  const int page_y = std::stoi(point->substr(point->find(',') + 1));
  int view_x = 0;
  int view_y = 0;
  ASSERT_TRUE(
      gtk_widget_translate_coordinates(GTK_WIDGET(view), window, page_x, page_y, &view_x, &view_y));
  int start_x = 0;
  int start_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &start_x, &start_y);
  const int press_x = start_x + view_x;
  const int press_y = start_y + view_y;

  ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(press_x), std::to_string(press_y)}));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  // The press travels through the web process to the page and back as the
  // drag request; the window moves with the pointer from then on. Without a
  // window manager GDK moves the window itself, holding a pointer grab while
  // it does: wait for that grab (a busy machine may take a while).
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  EXPECT_TRUE(wait_until([&] { return gdk_display_device_is_grabbed(display, pointer); },
                         std::chrono::seconds(5)));
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(press_x + 120), std::to_string(press_y + 80)}));
  int x = start_x;
  int y = start_y;
  const bool moved = wait_until(
      [&] {
        gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
        return x == start_x + 120 && y == start_y + 80;
      },
      std::chrono::seconds(5));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(moved) << "from " << start_x << "," << start_y << " to " << x << "," << y;
  // The press did not reach any command of the program.
  EXPECT_EQ(log_->count("crm_target"), 0);
}

}  // namespace
}  // namespace telvo
