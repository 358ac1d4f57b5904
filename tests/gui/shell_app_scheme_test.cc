// The app-page scheme in real web views: app pages load with their content
// type and content-security policy, the policy is enforced, and paths outside
// the page table give 404.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>

#include "shell/core/application.h"
#include "shell/views/app_scheme.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "webview_test_support.h"

namespace telvo::shell {
namespace {

using test::LoadWatch;
using test::main_response;
using test::run_js;

// The script that tells whether an inline script may run in the page.
constexpr const char* kInlineScriptProbe = R"(
  return await new Promise(resolve => {
    document.addEventListener('securitypolicyviolation',
                              e => resolve('blocked:' + e.effectiveDirective), {once: true});
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    // An inline script that may run has run by now.
    if (window.__inlineRan) resolve('ran');
    setTimeout(() => resolve('silent'), 3000);
  });
)";

// Fixture giving each test a fresh application and a window labelled "main". The views that load()
// creates live until TearDown destroys that window and then drops the handle, in that order, so
// the window never outlives the application it belongs to.
class ShellAppSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace(test::build_app());
    WindowSpec spec;
    spec.label = "main";
    // The ASSERT ends SetUp at once, and with it the test body, when the window cannot be made.
    ASSERT_TRUE((create_window(app(), spec)).has_value());
  }
  void TearDown() override {
    // The window is looked up again by label instead of being kept, so that a window a test
    // already destroyed is not destroyed twice.
    if (GtkWindow* window = find_window(app(), "main")) gtk_widget_destroy(GTK_WIDGET(window));
    app_.reset();
  }
  // Valid only between SetUp and TearDown; it dereferences the optional without checking it.
  const AppHandle& app() const { return *app_; }

  // Creates a view for `url` and waits for its first load to finish.
  WebKitWebView* load(const std::string& label, const std::string& url) {
    // A bare page name such as "bar.html" is allowed here; the first test shows it resolving to
    // the app scheme's localhost address.
    WebViewSpec spec;
    spec.label = label;
    spec.url = url;
    // EXPECT instead of ASSERT because this helper returns a value; a failed creation still shows
    // up, and find_webview then yields null for the caller's ASSERT_NE.
    EXPECT_TRUE((create_webview(app(), std::move(spec))).has_value());
    WebKitWebView* view = find_webview(app(), label);
    if (!view) return nullptr;
    // The watch is attached once the view exists; a load that never finishes fails the test and
    // names the address.
    LoadWatch watch(view);
    EXPECT_TRUE(watch.wait_first()) << url;
    return view;
  }

  // The response headers as the page itself sees them: WebKit keeps the
  // headers of a custom scheme's answer from its WebKitURIResponse, so the
  // page fetches the address again (same origin) and reports them.
  static std::optional<std::string> fetched(WebKitWebView* view, const std::string& url) {
    // The address is pasted inside single quotes without escaping, so it must not contain a quote.
    // headers.get gives null for an absent header, and JSON.stringify writes that as null, which
    // answer() mirrors.
    return run_js(view, "const r = await fetch('" + url +
                            "');"
                            "return JSON.stringify({status: r.status,"
                            " type: r.headers.get('Content-Type'),"
                            " csp: r.headers.get('Content-Security-Policy')});");
  }
  // Builds the exact text that JSON.stringify produces in fetched(): no spaces, keys in the order
  // status, type, csp. For example, answer(404, "text/plain; charset=utf-8", std::nullopt) gives
  // {"status":404,"type":"text/plain; charset=utf-8","csp":null}.
  static std::string answer(int status, const char* type, std::optional<std::string> csp) {
    std::string text =
        "{\"status\":" + std::to_string(status) + ",\"type\":\"" + type + "\",\"csp\":";
    text += csp ? "\"" + *csp + "\"" : std::string("null");
    return text + "}";
  }

  std::optional<AppHandle> app_;
};

TEST_F(ShellAppSchemeTest, AppPageLoadsWithItsTypeAndPolicy) {
  WebKitWebView* view = load("bar", "bar.html");
  ASSERT_NE(view, nullptr);
  // The relative name passed to load() was turned into the full app-scheme address.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "telvo-app://localhost/bar.html");
  WebKitURIResponse* response = main_response(view);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  // The main response reports the bare MIME type, while the header fetched by the page carries the
  // charset as well.
  EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/html");
  // Of the three answers, only the HTML page carries a policy, and it equals the context's policy
  // for that path; the script has none, and a name missing from the table gets a plain-text 404.
  EXPECT_EQ(fetched(view, "bar.html"),
            answer(200, "text/html; charset=utf-8",
                   app().context().content_security_policy("/bar.html")));
  EXPECT_EQ(fetched(view, "bar.js"), answer(200, "text/javascript; charset=utf-8", std::nullopt));
  EXPECT_EQ(fetched(view, "missing.html"), answer(404, "text/plain; charset=utf-8", std::nullopt));
  // The page came decompressed, with its style sheet and script from the
  // table, and is a secure context.
  EXPECT_STREQ(webkit_web_view_get_title(view), "Telvo");
  // String() turns the boolean into text, so run_js returns "true" when both hold.
  EXPECT_EQ(
      run_js(view, "return String(document.styleSheets.length > 0 && window.isSecureContext);"),
      "true");
}

TEST_F(ShellAppSchemeTest, PolicyBlocksInlineScriptsOnAppPagesOnly) {
  WebKitWebView* app_page = load("bar", "offline.html");
  ASSERT_NE(app_page, nullptr);
  // The probe resolves with the first of three outcomes: a policy violation, the injected script
  // having run, or silence after three seconds.
  const auto verdict = run_js(app_page, kInlineScriptProbe);
  ASSERT_TRUE(verdict.has_value());
  // rfind with position 0 is a prefix test, so both "blocked:script-src" and
  // "blocked:script-src-elem" pass.
  EXPECT_EQ(verdict->rfind("blocked:script-src", 0), 0u) << *verdict;

  // A plain local HTTP page serves as the control: its response has no policy header, so the same
  // probe is expected to report "ran".
  test::LocalServer server;
  server.add_html("/crm.html", "<!doctype html><title>CRM</title>crm");
  WebKitWebView* crm_page = load("crm", server.url("/crm.html"));
  ASSERT_NE(crm_page, nullptr);
  EXPECT_EQ(run_js(crm_page,
                   "const r = await fetch(location.href);"
                   "return String(r.headers.get('Content-Security-Policy'));"),
            "null");
  EXPECT_EQ(run_js(crm_page, kInlineScriptProbe), "ran");
}

TEST_F(ShellAppSchemeTest, OtherFilesCarryTheirTypeButNoPolicy) {
  WebKitWebView* view = load("bar", "bar.css");
  ASSERT_NE(view, nullptr);
  WebKitURIResponse* response = main_response(view);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/css");
  EXPECT_EQ(fetched(view, "offline.js"),
            answer(200, "text/javascript; charset=utf-8", std::nullopt));
  // The icon is served with its image type and no charset, unlike the text files.
  EXPECT_EQ(fetched(view, "favicon.ico"), answer(200, "image/x-icon", std::nullopt));
}

TEST_F(ShellAppSchemeTest, PathsOutsideThePageTableOrTheAppHostGive404) {
  // Each address gets its own label, page-1 to page-7, because labels must be unique; the counter
  // is incremented before it is used.
  int n = 0;
  for (const char* url :
       {"telvo-app://localhost/missing.html", "telvo-app://localhost/../../../../etc/passwd",
        "telvo-app://localhost/%2e%2e/%2e%2e/etc/hostname",
        "telvo-app://localhost/bar.html/../../etc/passwd", "telvo-app://localhost/BAR.HTML",
        "telvo-app://evil/bar.html", "telvo-app://localhost:8080/offline.html"}) {
    WebKitWebView* view = load("page-" + std::to_string(++n), url);
    ASSERT_NE(view, nullptr);
    WebKitURIResponse* response = main_response(view);
    ASSERT_NE(response, nullptr) << url;
    EXPECT_EQ(webkit_uri_response_get_status_code(response), 404u) << url;
    // The 404 answer leaves the loaded document with no text at all.
    EXPECT_EQ(run_js(view, "return document.documentElement.textContent;"), "") << url;
  }
}

TEST_F(ShellAppSchemeTest, EveryDataFolderServesTheScheme) {
  test::TempFolder folder;
  WebViewSpec spec;
  spec.label = "tab-1";
  // Here the full address comes from app_page_url instead of a bare page name.
  spec.url = app_page_url("offline.html");
  spec.data_folder = folder.path();
  ASSERT_TRUE((create_webview(app(), std::move(spec))).has_value());
  WebKitWebView* view = find_webview(app(), "tab-1");
  LoadWatch watch(view);
  ASSERT_TRUE(watch.wait_first());
  WebKitURIResponse* response = main_response(view);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  EXPECT_EQ(fetched(view, "offline.html"),
            answer(200, "text/html; charset=utf-8",
                   app().context().content_security_policy("/offline.html")));
  EXPECT_EQ(run_js(view, "return String(window.isSecureContext);"), "true");
  // The CORS check is made on the security manager of this view's own context, which was made for
  // the separate data folder.
  WebKitSecurityManager* security =
      webkit_web_context_get_security_manager(webkit_web_view_get_context(view));
  EXPECT_TRUE(webkit_security_manager_uri_scheme_is_cors_enabled(security, "telvo-app"));
}

}  // namespace
}  // namespace telvo::shell
