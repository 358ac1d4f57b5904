// Windows and child web views: creation on the main thread and from other
// threads, labels, packing, the order of queued requests, the web-view hooks
// and the data folders.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/app_scheme.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "webview_test_support.h"

namespace telvo::shell {
namespace {

using test::LoadWatch;
using test::LocalServer;
using test::run_js;
using test::TempFolder;
using test::wait_until;

// On an error, records a non-fatal failure and returns a value-initialised T, such as null for
// pointers, so the test continues until a later ASSERT stops it.
template <typename T>
T expect_value(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error();
    return T{};
  }
  return std::move(*result);
}

// Only the label and the address are set; every other field keeps its default, and the address
// defaults to empty.
WebViewSpec view_spec(std::string label, std::string url = "") {
  WebViewSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  return spec;
}

// One application with a visible window "main" per test.
class ShellWebviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace(test::build_app());
    WindowSpec spec;
    spec.label = "main";
    spec.title = "Test";
    // The window pointer is kept for tests that destroy the window directly.
    window_ = expect_value(create_window(app(), spec));
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    // Looked up by label, not through window_, because a test may have destroyed the window and
    // left window_ dangling.
    if (GtkWindow* window = find_window(app(), "main")) gtk_widget_destroy(GTK_WIDGET(window));
    app_.reset();
  }

  const AppHandle& app() const { return *app_; }

  // The label is copied before the spec is moved into create_webview. A failed creation returns
  // null from find_webview.
  WebKitWebView* make_view(WebViewSpec spec) {
    const std::string label = spec.label;
    const auto handle = expect_value(create_webview(app(), std::move(spec)));
    EXPECT_EQ(handle.label, label);
    return find_webview(app(), label);
  }

  // Children come back in packing order. GListPtr frees only the list itself, not the widgets it
  // points to.
  std::vector<GtkWidget*> box_children() {
    GtkBox* box = expect_value(window_box(app(), "main"));
    std::vector<GtkWidget*> children;
    GListPtr list(gtk_container_get_children(GTK_CONTAINER(box)));
    for (GList* item = list.get(); item; item = item->next) {
      children.push_back(GTK_WIDGET(item->data));
    }
    return children;
  }

  std::optional<AppHandle> app_;
  GtkWindow* window_ = nullptr;
};

// --- windows -----------------------------------------------------------------

TEST(ShellWebviewWindowTest, CreatesTheWindowAsSpecified) {
  AppHandle app = test::build_app();
  WindowSpec spec;
  spec.label = "main";
  spec.title = "Telvo (Test)";
  spec.width = 1280;
  spec.height = 820;
  spec.min_width = 900;
  spec.min_height = 600;
  spec.visible = false;
  spec.decorations = false;
  // The window is created hidden and without decorations.
  GtkWindow* window = expect_value(create_window(app, spec));
  ASSERT_NE(window, nullptr);

  EXPECT_EQ(find_window(app, "main"), window);
  EXPECT_STREQ(gtk_window_get_title(window), "Telvo (Test)");
  EXPECT_FALSE(gtk_window_get_decorated(window));
  // The window stays resizable even though it has a minimum size.
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

  GtkBox* box = expect_value(window_box(app, "main"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), GTK_WIDGET(box));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(box)), GTK_ORIENTATION_VERTICAL);

  // The physical inner size is the logical size times the scale: at scale 2, 1280×820 becomes
  // 2560×1640.
  const double scale = expect_value(window_scale_factor(app, "main"));
  EXPECT_EQ(scale, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  EXPECT_EQ(expect_value(window_inner_size_physical(app, "main")),
            (PhysicalSize{static_cast<int>(1280 * scale), static_cast<int>(820 * scale)}));

  // The context's icon became the default icon, pixel for pixel.
  GListPtr icons(gtk_window_get_default_icon_list());
  ASSERT_NE(icons.get(), nullptr);
  // Only the first entry of the default icon list is checked.
  auto* icon = GDK_PIXBUF(icons.get()->data);
  const auto& expected = app.context().default_window_icon();
  ASSERT_EQ(gdk_pixbuf_get_width(icon), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(icon), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  for (int row = 0; row < 32; ++row) {
    // Compared row by row because the pixbuf's rowstride may include padding, while the expected
    // RGBA is packed at 128 bytes a row. Row 5, for example, starts at 5 × stride in the pixbuf
    // and at byte 640 in the expected data.
    ASSERT_EQ(std::memcmp(pixels + row * stride, expected.rgba.data() + row * 32 * 4, 32 * 4), 0)
        << "row " << row;
  }

  // The minimum size holds when the window is asked to be smaller.
  gtk_widget_show(GTK_WIDGET(window));
  // The request asks for less than the minimum; the loop polls until the window settles at
  // 900×600.
  gtk_window_resize(window, 300, 200);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(wait_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 900 && height == 600;
  })) << width
      << "x" << height;

  gtk_widget_destroy(GTK_WIDGET(window));
  // Destroying the window also removes it from the registry.
  EXPECT_EQ(find_window(app, "main"), nullptr);
}

TEST(ShellWebviewWindowTest, LookupsOfAMissingWindowFail) {
  AppHandle app = test::build_app();
  // No window was ever created, so every lookup by label is an error.
  EXPECT_TRUE(!(window_box(app, "main")).has_value());
  EXPECT_TRUE(!(window_scale_factor(app, "main")).has_value());
  EXPECT_TRUE(!(window_inner_size_physical(app, "main")).has_value());
}

TEST(ShellWebviewWindowTest, RefusesATakenLabel) {
  AppHandle app = test::build_app();
  WindowSpec spec;
  spec.label = "main";
  spec.visible = false;
  GtkWindow* first = expect_value(create_window(app, spec));
  const auto second = create_window(app, spec);
  ASSERT_TRUE(!second.has_value());
  // The error text names the label that is taken.
  EXPECT_NE(second.error().find("main"), std::string::npos);
  // The refused call leaves the first window registered.
  EXPECT_EQ(find_window(app, "main"), first);
  gtk_widget_destroy(GTK_WIDGET(first));
}

// --- creation, labels, packing -----------------------------------------------------

TEST_F(ShellWebviewTest, PacksViewsInCreationOrderWithExpandAndFill) {
  WebKitWebView* bar = make_view(view_spec("bar"));
  WebViewSpec hidden = view_spec("crm");
  hidden.visible = false;
  WebKitWebView* crm = make_view(std::move(hidden));
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(crm, nullptr);

  EXPECT_EQ(box_children(), (std::vector<GtkWidget*>{GTK_WIDGET(bar), GTK_WIDGET(crm)}));
  GtkBox* box = expect_value(window_box(app(), "main"));
  for (WebKitWebView* view : {bar, crm}) {
    gboolean expand = FALSE;
    gboolean fill = FALSE;
    // These start values are the opposite of what is expected, so each one must be overwritten by
    // the query for the checks to pass.
    guint padding = 99;
    GtkPackType pack = GTK_PACK_END;
    gtk_box_query_child_packing(box, GTK_WIDGET(view), &expand, &fill, &padding, &pack);
    EXPECT_TRUE(expand);
    EXPECT_TRUE(fill);
    EXPECT_EQ(padding, 0u);
    EXPECT_EQ(pack, GTK_PACK_START);
  }
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(bar)));
  // The hidden view is still packed into the box; it is just not visible.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(crm)));

  // Labels are listed in creation order.
  EXPECT_EQ(webview_labels(app()), (std::vector<std::string>{"bar", "crm"}));
  EXPECT_EQ(webview_label(bar), "bar");
  EXPECT_EQ(webview_label(crm), "crm");
}

TEST_F(ShellWebviewTest, RefusesTakenLabelsAndMissingWindows) {
  make_view(view_spec("crm"));
  struct Case {
    const char* label;
    const char* window;
  };
  for (const Case& c :
       {Case{"crm", "main"}, Case{"main", "main"}, Case{"tab-1", "other"}, Case{"", "main"}}) {
    WebViewSpec spec = view_spec(c.label);
    spec.window_label = c.window;
    EXPECT_TRUE(!(create_webview(app(), std::move(spec))).has_value())
        << c.label << " in " << c.window;
  }
  // A web view's label is taken for windows too.
  WindowSpec window;
  window.label = "crm";
  window.visible = false;
  // Windows and web views share one label space, so the web view's label refuses the window as
  // well.
  EXPECT_TRUE(!(create_window(app(), window)).has_value());
  // None of the refused attempts added a label.
  EXPECT_EQ(webview_labels(app()), std::vector<std::string>{"crm"});
}

TEST_F(ShellWebviewTest, ClosingFreesTheLabelAndAClosedWindowTakesItsViews) {
  make_view(view_spec("tab-1"));
  make_view(view_spec("tab-2"));
  EXPECT_TRUE(close_webview(app(), "tab-1"));
  EXPECT_EQ(find_webview(app(), "tab-1"), nullptr);
  EXPECT_EQ(webview_labels(app()), std::vector<std::string>{"tab-2"});
  // Closing a label that is already gone returns false.
  EXPECT_FALSE(close_webview(app(), "tab-1"));
  EXPECT_NE(make_view(view_spec("tab-1")), nullptr);
  // A label made again goes to the end of the list: tab-2 first, then tab-1.
  EXPECT_EQ(webview_labels(app()), (std::vector<std::string>{"tab-2", "tab-1"}));

  // Destroying the window drops all of its views from the registry, and with_webview then reports
  // false.
  gtk_widget_destroy(GTK_WIDGET(window_));
  EXPECT_TRUE(webview_labels(app()).empty());
  EXPECT_EQ(find_window(app(), "main"), nullptr);
  EXPECT_FALSE(with_webview(app(), "tab-2", [](WebKitWebView*) {}));
}

TEST_F(ShellWebviewTest, DefaultsAndOptionsOfANewView) {
  WebViewSpec spec = view_spec("tab-1");
  spec.own_origin = "https://127.0.0.1/yol";
  spec.focus = true;
  spec.gpu_rendering = false;
  WebKitWebView* view = make_view(std::move(spec));
  WebKitWebView* plain = make_view(view_spec("tab-2"));
  ASSERT_NE(view, nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Script access to the clipboard stays off in every view: WebKit holds
  // every frame to a browser's rule, and the web process is told whose
  // documents copy and paste through their guard.
  EXPECT_FALSE(webkit_settings_get_javascript_can_access_clipboard(settings));
  EXPECT_FALSE(
      webkit_settings_get_javascript_can_access_clipboard(webkit_web_view_get_settings(plain)));
  EXPECT_EQ(webview_own_origin(view), "https://127.0.0.1:443");
  EXPECT_EQ(webview_own_origin(plain), "");
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  // gpu_rendering = false maps to the NEVER policy, while a view with defaults gets some other
  // policy.
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_NE(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(plain)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A fresh settings object supplies WebKit's default user agent, which the view keeps.
  auto fresh = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  EXPECT_STREQ(webkit_settings_get_user_agent(settings),
               webkit_settings_get_user_agent(fresh.get()));
  EXPECT_FALSE(webkit_web_view_is_ephemeral(view));
  GdkRGBA background{};
  webkit_web_view_get_background_color(view, &background);
  // The background is fully opaque.
  EXPECT_EQ(background.alpha, 1.0);
  // Only the view asked to take focus has it.
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(view)));
  EXPECT_FALSE(gtk_widget_is_focus(GTK_WIDGET(plain)));
}

// --- other threads -------------------------------------------------------------------

TEST_F(ShellWebviewTest, CreationFromAnotherThreadWaitsForTheMainThread) {
  make_view(view_spec("bar"));
  std::atomic<bool> done{false};
  std::vector<std::string> results;
  std::atomic<int> found_right_after{0};
  // The third creation reuses "chat" and must fail. results is touched only by the worker until
  // the join.
  std::thread worker([&] {
    for (const char* label : {"chat", "mail", "chat"}) {
      auto made = create_webview(app(), view_spec(label, "about:blank"));
      if (made) {
        results.push_back("ok:" + made->label);
        // Queued behind the creation: the label is there when it runs.
        with_webview(app(), made->label, [&](WebKitWebView*) { ++found_right_after; });
      } else {
        results.push_back("error");
      }
    }
    done = true;
  });
  // The main thread waits through wait_until instead of joining, because the worker's creations
  // wait for the main thread to carry them out.
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
  // Only the two successful creations queued a with_webview call, so the count stops at 2.
  EXPECT_TRUE(wait_until([&] { return found_right_after == 2; }));

  EXPECT_EQ(results, (std::vector<std::string>{"ok:chat", "ok:mail", "error"}));
  // The failed duplicate added nothing, so the registry holds bar, chat and mail, and the box has
  // three children.
  EXPECT_EQ(webview_labels(app()), (std::vector<std::string>{"bar", "chat", "mail"}));
  EXPECT_EQ(box_children().size(), 3u);
}

TEST_F(ShellWebviewTest, RequestsFromAnotherThreadRunInOrder) {
  WebKitWebView* view = make_view(view_spec("tab-1", "about:blank"));
  ASSERT_NE(view, nullptr);
  make_view(view_spec("tab-2"));
  std::vector<std::string> seen;
  std::atomic<bool> posted{false};
  // A copy of the handle is given to the worker thread.
  const AppHandle handle = app();
  std::thread worker([&, handle] {
    auto record = [&](std::string what) {
      return with_webview(handle, "tab-1", [&seen, what](WebKitWebView* v) {
        seen.push_back(what + ":" + (gtk_widget_get_visible(GTK_WIDGET(v)) ? "shown" : "hidden") +
                       (gtk_widget_is_focus(GTK_WIDGET(v)) ? ",focus" : ""));
      });
    };
    // Hiding is queued first, so record "a" sees the view hidden.
    bool ok = set_webview_visible(handle, "tab-1", false);
    ok &= record("a");
    ok &= eval_script(handle, "tab-1", "document.title = 'from-worker';");
    ok &= set_webview_visible(handle, "tab-1", true);
    ok &= record("b");
    ok &= focus_webview(handle, "tab-1");
    ok &= record("c");
    // The record queued after the close still returns true, but its callback finds no view, so no
    // "after-close" entry appears.
    ok &= close_webview(handle, "tab-1");
    // Queued fine, but the view is gone when it runs.
    ok &= record("after-close");
    // "end" is queued last, so seeing it means every earlier request has run.
    ok &= with_webview(handle, "tab-2", [&](WebKitWebView*) { seen.push_back("end"); });
    EXPECT_TRUE(ok);
    posted = true;
  });
  // seen is written only by tasks on the main thread and read here on that same thread.
  ASSERT_TRUE(wait_until([&] { return posted && !seen.empty() && seen.back() == "end"; }));
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"a:hidden", "b:shown", "c:shown,focus", "end"}));
  EXPECT_EQ(webview_labels(app()), std::vector<std::string>{"tab-2"});
}

TEST_F(ShellWebviewTest, ScriptsFromAnotherThreadReachThePage) {
  WebKitWebView* view = make_view(view_spec("tab-1", "about:blank"));
  LoadWatch load(view);
  // The script is sent only after the first load, so no later load replaces the document it
  // changes.
  ASSERT_TRUE(load.wait_first());
  std::thread worker(
      [handle = app()] { eval_script(handle, "tab-1", "document.title = 'from-worker';"); });
  worker.join();
  EXPECT_TRUE(wait_until([&] {
    const char* title = webkit_web_view_get_title(view);
    return title && std::string(title) == "from-worker";
  }));
}

// Runs the application's event loop until its first ready event ends it.
int run_until_ready(const AppHandle& app) {
  // Returns the exit code, 0, that the Ready callback passes to exit().
  return run(app, [](AppHandle handle, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) handle.exit(0);
  });
}

GtkWindow* hidden_main_window(const AppHandle& app) {
  WindowSpec window;
  window.label = "main";
  window.visible = false;
  // Gives the tests below a hidden "main" window, which each of them destroys at its end.
  return expect_value(create_window(app, window));
}

// The outer optional shows that the worker stored a result; the inner Result must be an error
// whose text contains the loop-ended phrase.
void expect_loop_ended(const std::optional<Result<WebViewHandle>>& result) {
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_NE(result->error().find("olay döngüsü bitti"), std::string::npos) << result->error();
}

TEST(ShellWebviewLoopTest, CreationAfterTheLoopEndedFails) {
  AppHandle app = test::build_app();
  GtkWindow* window = hidden_main_window(app);
  ASSERT_EQ(run_until_ready(app), 0);

  std::optional<Result<WebViewHandle>> result;
  // The request comes from another thread after run() has already returned.
  std::thread worker([&] { result = create_webview(app, view_spec("crm")); });
  worker.join();
  expect_loop_ended(result);
  // No view was created under the refused label.
  EXPECT_FALSE(with_webview(app, "crm", [](WebKitWebView*) {}));
  gtk_widget_destroy(GTK_WIDGET(window));
}

TEST(ShellWebviewLoopTest, CreationQueuedWhenTheLoopEndsFails) {
  AppHandle app = test::build_app();
  GtkWindow* window = hidden_main_window(app);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

  // The worker's request is queued before the loop runs; the loop ends at
  // its first ready event without reaching it, and the waiting worker gets
  // an answer instead of waiting for ever.
  std::optional<Result<WebViewHandle>> result;
  std::thread worker([&] { result = create_webview(app, view_spec("crm")); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Spins until the worker's request shows up as pending work in the default context, or until ten
  // seconds pass.
  while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // The loop ends at Ready before it reaches the queued creation.
  EXPECT_EQ(run_until_ready(app), 0);
  worker.join();
  expect_loop_ended(result);
  // The queued creation never ran, so no "crm" view exists.
  EXPECT_EQ(find_webview(app, "crm"), nullptr);
  gtk_widget_destroy(GTK_WIDGET(window));
}

// --- hooks ---------------------------------------------------------------------------

class ShellWebviewPageTest : public ShellWebviewTest {
 protected:
  void SetUp() override {
    ShellWebviewTest::SetUp();
    // framed.html embeds child.html, giving the tests a subframe load next to the top-level one.
    server_.add_html("/framed.html",
                     "<!doctype html><title>Framed</title><p>top</p>"
                     "<iframe src=\"/child.html\"></iframe>");
    server_.add_html("/child.html", "<!doctype html><title>Child</title>child");
    server_.add_html("/next.html", "<!doctype html><title>Next</title>next");
    server_.add_html("/blocked.html", "<!doctype html><title>Blocked</title>blocked");
    server_.add_html("/other.html", "<!doctype html><title>Other</title>other");
  }

  LocalServer server_;
};

TEST_F(ShellWebviewPageTest, InitialisationScriptRunsInTopDocumentsOnly) {
  WebViewSpec spec = view_spec("crm", server_.url("/framed.html"));
  // The script counts its own runs per window, so a count above 1 would show it ran twice in one
  // document.
  spec.initialization_script = "window.__telvoInit = (window.__telvoInit || 0) + 1;";
  WebKitWebView* view = make_view(std::move(spec));
  LoadWatch load(view);
  ASSERT_TRUE(load.wait_first());

  const char* probe =
      "const frame = document.querySelector('iframe');"
      "return JSON.stringify({top: window.__telvoInit ?? null,"
      " frameText: frame.contentDocument.body.textContent,"
      " frame: frame.contentWindow.__telvoInit ?? null});";
  EXPECT_EQ(run_js(view, probe), R"({"top":1,"frameText":"child","frame":null})");

  // Every new top-level document gets it again.
  run_js(view, "location.href = '/next.html'; return 1;");
  // The count of finished loads seen so far is passed in, as the later tests do with finished().
  ASSERT_TRUE(load.wait_finished(1));
  // "1" and not "2": the counter starts over in each new document.
  EXPECT_EQ(run_js(view, "return String(window.__telvoInit);"), "1");
}

TEST_F(ShellWebviewPageTest, NavigationPolicyJudgesTheViewsOwnNavigationsOnly) {
  std::vector<std::string> judged;
  std::vector<std::string> titles;
  WebViewSpec spec = view_spec("crm", server_.url("/framed.html"));
  spec.hooks.navigation_policy = [&](WebKitWebView* view, const NavigationRequest& request) {
    EXPECT_EQ(webview_label(view), "crm");
    const std::string& url = request.url;
    judged.push_back(url);
    // rfind with position 0 tests for a "mailto:" prefix; the hook refuses that prefix and any
    // address containing "blocked".
    return url.find("blocked") == std::string::npos && url.rfind("mailto:", 0) != 0;
  };
  spec.hooks.title_changed = [&](WebKitWebView*, const std::string& title) {
    titles.push_back(title);
  };
  WebKitWebView* view = make_view(std::move(spec));
  LoadWatch load(view);
  ASSERT_TRUE(load.wait_first());
  // The frame loaded, but it is not the view's navigation.
  EXPECT_TRUE(server_.requested("/child.html"));
  // Only the top-level address was judged; the iframe's load of child.html never reached the hook.
  EXPECT_EQ(judged, std::vector<std::string>{server_.url("/framed.html")});
  EXPECT_TRUE(wait_until([&] { return !titles.empty() && titles.back() == "Framed"; }));

  // Refused: the view stays where it was.
  run_js(view, "location.href = '/blocked.html'; return 1;");
  // A refused navigation finishes no load, so the count of judgements is the only thing to wait
  // on.
  ASSERT_TRUE(wait_until([&] { return judged.size() == 2; }));
  EXPECT_EQ(judged.back(), server_.url("/blocked.html"));
  run_js(view, "location.href = 'mailto:someone@example.com'; return 1;");
  ASSERT_TRUE(wait_until([&] { return judged.size() == 3; }));
  EXPECT_EQ(judged.back(), "mailto:someone@example.com");

  // Allowed: the next page shows; nothing refused was ever committed.
  const int before = load.finished();
  run_js(view, "location.href = '/next.html'; return 1;");
  ASSERT_TRUE(load.wait_finished(before));
  EXPECT_STREQ(webkit_web_view_get_uri(view), server_.url("/next.html").c_str());
  EXPECT_EQ(judged.back(), server_.url("/next.html"));
  // Only framed.html and next.html were committed; neither refused address ever was.
  EXPECT_EQ(load.committed(),
            (std::vector<std::string>{server_.url("/framed.html"), server_.url("/next.html")}));
  EXPECT_TRUE(wait_until([&] { return titles.back() == "Next"; }));
}

// App pages are judged once, when they are asked for, with who asked: the
// shell's own load, a page's navigation, a return through the history.
TEST_F(ShellWebviewPageTest, NavigationPolicySeesWhoLoadsAnAppPage) {
  std::vector<NavigationRequest> judged;
  WebViewSpec spec = view_spec("crm", "offline.html");
  spec.hooks.navigation_policy = [&](WebKitWebView*, const NavigationRequest& request) {
    judged.push_back(request);
    // Allows only the shell's own loads and returns through the history.
    return request.from_shell || request.history;
  };
  WebKitWebView* view = make_view(std::move(spec));
  LoadWatch load(view);
  ASSERT_TRUE(load.wait_first());
  ASSERT_EQ(judged.size(), 1u);
  // The bare name "offline.html" was judged as its full app-page address.
  EXPECT_EQ(judged[0].url, app_page_url("offline.html"));
  EXPECT_TRUE(judged[0].from_shell);

  // The same page asked for by the page itself is not the shell's load.
  run_js(view, "location.href = '" + app_page_url("offline.html") + "?again'; return 1;");
  ASSERT_TRUE(wait_until([&] { return judged.size() == 2; }));
  EXPECT_FALSE(judged[1].from_shell);
  EXPECT_FALSE(judged[1].history);
  // The page's own request is refused, so the address stays without "?again".
  EXPECT_STREQ(webkit_web_view_get_uri(view), app_page_url("offline.html").c_str());

  // A reload goes back to what the view has.
  const int before = load.finished();
  // A reload is judged as a history return and allowed, giving the third judgement.
  webkit_web_view_reload(view);
  ASSERT_TRUE(load.wait_finished(before));
  ASSERT_EQ(judged.size(), 3u);
  EXPECT_TRUE(judged[2].history);
}

TEST_F(ShellWebviewPageTest, NewWindowHookAnswersWithARelatedView) {
  std::vector<std::string> requested;
  WebViewSpec spec = view_spec("crm", server_.url("/framed.html"));
  // The page's own documents open windows as they like; any other request
  // would need a person's click.
  spec.own_origin = server_.url("/");
  const AppHandle handle = app();
  // The hook makes "tab-1" related to the opener and returns it; a null return, when creation
  // fails, means no popup view is given.
  spec.hooks.new_window = [&, handle](WebKitWebView* opener, const std::string& uri) {
    requested.push_back(uri);
    WebViewSpec popup = view_spec("tab-1");
    // ref takes a new reference to the opener, while adopt, used elsewhere, takes over one the
    // caller already owns.
    popup.related_view = GObjectPtr<WebKitWebView>::ref(opener);
    if (!(create_webview(handle, std::move(popup))).has_value()) {
      return static_cast<WebKitWebView*>(nullptr);
    }
    return find_webview(handle, "tab-1");
  };
  WebKitWebView* view = make_view(std::move(spec));
  LoadWatch load(view);
  ASSERT_TRUE(load.wait_first());

  run_js(view, "window.open('/other.html'); return 1;");
  ASSERT_TRUE(wait_until([&] { return find_webview(app(), "tab-1") != nullptr; }));
  WebKitWebView* popup = find_webview(app(), "tab-1");
  EXPECT_EQ(requested, std::vector<std::string>{server_.url("/other.html")});
  EXPECT_TRUE(wait_until([&] {
    const char* title = webkit_web_view_get_title(popup);
    return title && std::string(title) == "Other";
  }));
  // The popup shares the opener's context and is packed last in the box.
  EXPECT_EQ(webkit_web_view_get_context(popup), webkit_web_view_get_context(view));
  EXPECT_EQ(box_children().back(), GTK_WIDGET(popup));
}

// A view made with the label of another shares its web process: when that
// process ends, both hear of it, and a view of its own process does not. A
// related label that names no view makes a view all the same.
TEST_F(ShellWebviewPageTest, ViewsRelatedByLabelShareTheWebProcessAndHearItEnd) {
  std::vector<std::pair<std::string, WebProcessEnd>> ended;
  const auto spec_with_hook = [&](std::string label, std::string url,
                                  std::optional<std::string> related) {
    WebViewSpec spec = view_spec(std::move(label), std::move(url));
    spec.related_label = std::move(related);
    spec.hooks.web_process_ended = [&](WebKitWebView* view, WebProcessEnd end) {
      // value_or("?") stands in when the view's label cannot be found.
      ended.emplace_back(webview_label(view).value_or("?"), end);
    };
    return spec;
  };
  WebKitWebView* crm = make_view(spec_with_hook("crm", server_.url("/framed.html"), {}));
  LoadWatch crm_load(crm);
  // crm finishes loading before tab-1 names it as its related view.
  ASSERT_TRUE(crm_load.wait_first());
  WebKitWebView* shared = make_view(spec_with_hook("tab-1", server_.url("/other.html"), "crm"));
  WebKitWebView* own = make_view(spec_with_hook("tab-2", server_.url("/next.html"), {}));
  // A related label that names no view still produces a view.
  WebKitWebView* unrelated =
      make_view(spec_with_hook("tab-3", server_.url("/next.html"), "no-such-view"));
  ASSERT_TRUE(shared && own && unrelated);
  LoadWatch shared_load(shared), own_load(own), unrelated_load(unrelated);
  for (LoadWatch* load : {&shared_load, &own_load, &unrelated_load}) {
    ASSERT_TRUE(load->wait_first());
  }
  EXPECT_EQ(webkit_web_view_get_context(shared), webkit_web_view_get_context(crm));

  // Each page names its process as it says hello to its view.
  ASSERT_TRUE(wait_until([&] {
    // Polls until all four views have reported a web process.
    for (WebKitWebView* view : {crm, shared, own, unrelated}) {
      if (!webview_web_process(view)) return false;
    }
    return true;
  }));
  // Only the view made with crm's label shares its process; the other two each have their own.
  EXPECT_EQ(webview_web_process(shared), webview_web_process(crm));
  EXPECT_NE(webview_web_process(own), webview_web_process(crm));
  EXPECT_NE(webview_web_process(unrelated), webview_web_process(crm));

  // Ending crm's process must reach crm and tab-1 and no other view.
  webkit_web_view_terminate_web_process(crm);
  ASSERT_TRUE(wait_until([&] { return ended.size() >= 2; }));
  // A round trip through a page of another process: nothing more came.
  EXPECT_EQ(run_js(own, "return document.title;"), "Next");
  // The two hooks may fire in either order, so the list is sorted; the pairs then order by label,
  // "crm" before "tab-1".
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::pair<std::string, WebProcessEnd>>{
                       {"crm", WebProcessEnd::Terminated}, {"tab-1", WebProcessEnd::Terminated}}));
  EXPECT_STREQ(web_process_end_name(WebProcessEnd::Crashed), "crashed");

  // Loaded again, the page lives in a new process.
  const auto before = webview_web_process(crm);
  const int finished = crm_load.finished();
  ASSERT_TRUE(reload_webview(app(), "crm"));
  ASSERT_TRUE(crm_load.wait_finished(finished));
  ASSERT_TRUE(wait_until([&] { return webview_web_process(crm) != before; }));
  EXPECT_EQ(run_js(crm, "return document.title;"), "Framed");
}

TEST_F(ShellWebviewPageTest, DownloadsReachTheHookOfTheStartingView) {
  LocalServer::Page file;
  file.content_type = "application/octet-stream";
  file.body = "payload";
  // The attachment header makes a top-level navigation to this file a download.
  file.headers = {{"Content-Disposition", "attachment; filename=\"report.bin\""}};
  server_.add("/report.bin", file);

  TempFolder data;
  std::vector<std::string> downloads;
  auto make = [&](const char* label) {
    WebViewSpec spec = view_spec(label, "about:blank");
    // Both views use one data folder and so one context; each download must still reach the hook
    // of the view that started it.
    spec.data_folder = data.path();
    spec.hooks.download = [&, label](WebKitWebView* view, WebKitDownload* download) {
      EXPECT_EQ(webview_label(view), label);
      downloads.push_back(std::string(label) + " " +
                          webkit_uri_request_get_uri(webkit_download_get_request(download)));
      // The download is cancelled inside the hook, so nothing is written to disk.
      webkit_download_cancel(download);
    };
    return make_view(std::move(spec));
  };
  WebKitWebView* first = make("tab-1");
  WebKitWebView* second = make("tab-2");
  ASSERT_EQ(webkit_web_view_get_context(first), webkit_web_view_get_context(second));

  // Started by navigating to an attachment and by asking for a download.
  webkit_web_view_load_uri(second, server_.url("/report.bin").c_str());
  ASSERT_TRUE(wait_until([&] { return downloads.size() == 1; }));
  // adopt takes over the reference that webkit_web_view_download_uri returns.
  GObjectPtr<WebKitDownload> started = GObjectPtr<WebKitDownload>::adopt(
      webkit_web_view_download_uri(first, server_.url("/report.bin").c_str()));
  ASSERT_TRUE(wait_until([&] { return downloads.size() == 2; }));
  // The navigation in tab-2 was recorded first, then the download asked for in tab-1.
  EXPECT_EQ(downloads, (std::vector<std::string>{"tab-2 " + server_.url("/report.bin"),
                                                 "tab-1 " + server_.url("/report.bin")}));

  // A frame inside a page saves nothing that no person asked for: neither an
  // attachment nor a response the view cannot show. The frame's load is
  // answered all the same, so the page's own next step is the barrier.
  LocalServer::Page unknown;
  // An unknown type that the view cannot display.
  unknown.content_type = "application/x-telvo-unknown";
  unknown.body = "raw";
  server_.add("/raw.bin", unknown);
  server_.add_html("/framed-downloads.html",
                   "<!doctype html><iframe src='/report.bin'></iframe>"
                   "<iframe src='/raw.bin'></iframe>");
  LoadWatch load(first);
  webkit_web_view_load_uri(first, server_.url("/framed-downloads.html").c_str());
  ASSERT_TRUE(load.wait_first());
  // The frame's request for raw.bin shows that both frames' loads have been handled.
  ASSERT_TRUE(wait_until([&] { return server_.requested("/raw.bin"); }));
  webkit_web_view_load_uri(second, server_.url("/report.bin").c_str());
  // Had either frame started a download, a "tab-1" entry would already make the count 3 or more,
  // and the last entry would not be tab-2's.
  ASSERT_TRUE(wait_until([&] { return downloads.size() == 3; }));
  EXPECT_EQ(downloads.back(), "tab-2 " + server_.url("/report.bin"));
}

// --- data folders ----------------------------------------------------------------------

TEST_F(ShellWebviewPageTest, ViewsOfOneDataFolderShareCookies) {
  LocalServer::Page login;
  login.body = "<!doctype html>signed in";
  // The login page sets a session cookie for the whole site.
  login.headers = {{"Set-Cookie", "session=abc123; Path=/"}};
  server_.add("/login", login);
  server_.add_html("/echo", "<!doctype html>echo");

  TempFolder shared_folder;
  TempFolder other_folder;
  // Each view waits for its load, so the cookie exists before the next view makes its request.
  auto open = [&](const char* label, const std::filesystem::path& folder, const std::string& url) {
    WebViewSpec spec = view_spec(label, url);
    spec.data_folder = folder;
    WebKitWebView* view = make_view(std::move(spec));
    LoadWatch load(view);
    EXPECT_TRUE(load.wait_first()) << label;
    return view;
  };
  WebKitWebView* first = open("tab-1", shared_folder.path(), server_.url("/login"));
  WebKitWebView* second = open("tab-2", shared_folder.path(), server_.url("/echo?from=tab-2"));
  WebKitWebView* third = open("tab-3", other_folder.path(), server_.url("/echo?from=tab-3"));

  EXPECT_EQ(webkit_web_view_get_context(first), webkit_web_view_get_context(second));
  EXPECT_NE(webkit_web_view_get_context(first), webkit_web_view_get_context(third));
  std::map<std::string, std::string> cookies;
  // Requests to /echo are keyed by their query, so each view's request is found by its "from"
  // value.
  for (const auto& request : server_.requests()) {
    if (request.path == "/echo") cookies[request.query] = request.cookie;
  }
  EXPECT_EQ(cookies["from=tab-2"], "session=abc123");
  // The view with the other data folder sent no cookie at all.
  EXPECT_EQ(cookies["from=tab-3"], "");
}

}  // namespace
}  // namespace telvo::shell
