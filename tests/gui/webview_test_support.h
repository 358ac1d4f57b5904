// Helpers for the web-view GUI tests: an application without an event loop
// of its own (the tests iterate the default main context, which also drains
// the main-thread queue), waits driven by that loop with a timeout, script
// results and a small HTTP server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/window.h"

namespace telvo::shell::test {

// An application whose pages' commands go to `commands` (none: no handler).
inline AppHandle build_app(InvokeHandler commands = nullptr) {
  Builder builder;
  if (commands) builder.invoke_handler(std::move(commands));
  auto built = builder.build(manifest::app_context(manifest::embedded_asset_table()), 0, nullptr);
  if (!built) ADD_FAILURE() << built.error();
  return std::move(*built);
}

// The window "main" that web views are packed into, shown; null after a test
// failure when it cannot be made.
inline GtkWindow* open_main_window(const AppHandle& app, int width, int height,
                                   bool decorated = true) {
  WindowSpec spec;
  spec.label = "main";
  spec.title = "Telvo";
  spec.width = width;
  spec.height = height;
  spec.decorations = decorated;
  auto made = create_window(app, spec);
  if (!made) {
    ADD_FAILURE() << made.error();
    return nullptr;
  }
  return (*made);
}

// Skips the test when xdotool is missing on a developer's machine; in CI,
// whose test command installs it, a missing xdotool fails the test instead.
#define TELVO_REQUIRE_XDOTOOL()                                               \
  do {                                                                        \
    ::telvo::shell::GCharPtr xdotool_path(g_find_program_in_path("xdotool")); \
    if (!xdotool_path) {                                                      \
      if (std::getenv("CI")) FAIL() << "xdotool is not installed";            \
      GTEST_SKIP() << "xdotool is not installed";                             \
    }                                                                         \
  } while (false)

// Runs xdotool (real pointer and keyboard input) with the arguments; false
// when it fails.
inline bool xdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int status = 0;
  ErrorPtr error;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, nullptr, nullptr, &status, error.out());
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// A person's click (a real one, through the X server) at the point (x, y)
// of the view; false when it could not be made.
inline bool click_view(GtkWidget* view, int x, int y) {
  GtkWidget* window = gtk_widget_get_toplevel(view);
  int in_window_x = 0;
  int in_window_y = 0;
  if (!gtk_widget_translate_coordinates(view, window, x, y, &in_window_x, &in_window_y)) {
    return false;
  }
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
  return xdotool({"mousemove", "--sync", std::to_string(origin_x + in_window_x),
                  std::to_string(origin_y + in_window_y)}) &&
         xdotool({"click", "1"});
}

// A script's JSON result text as JSON; "<no result>" when there was none.
inline nlohmann::ordered_json parse_json_result(const std::optional<std::string>& text) {
  if (!text) return nlohmann::ordered_json("<no result>");
  return nlohmann::ordered_json::parse(*text, nullptr, false);
}

// Iterates the default main context until `done` holds; false when it still
// does not after `timeout`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short timer wakes the iteration, so the deadline is checked even
    // when nothing else happens.
    GSourcePtr wake(g_timeout_source_new(20));
    g_source_set_callback(
        wake.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake.get(), nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake.get());
  }
  return true;
}

// Counts the view's finished loads (load-changed FINISHED, also after a
// failed load) and remembers the committed addresses.
class LoadWatch {
 public:
  explicit LoadWatch(WebKitWebView* view)
      : view_(GObjectPtr<WebKitWebView>::ref(view)),
        handler_(g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this)) {}
  ~LoadWatch() { g_signal_handler_disconnect(view_.get(), handler_); }
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  int finished() const { return finished_; }
  const std::vector<std::string>& committed() const { return committed_; }

  // Waits for one more finished load than `before`.
  bool wait_finished(int before) {
    return wait_until([&] { return finished_ > before; });
  }
  bool wait_first() { return wait_finished(0); }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<LoadWatch*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      self->committed_.push_back(uri ? uri : "");
    }
    if (event == WEBKIT_LOAD_FINISHED) ++self->finished_;
  }

  GObjectPtr<WebKitWebView> view_;
  gulong handler_;
  int finished_ = 0;
  std::vector<std::string> committed_;
};

// Runs `body` as an async function in the page (a returned promise is
// awaited) and gives its result as text; none on an exception or timeout.
inline std::optional<std::string> run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::optional<std::string> text;
  };
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* slot = static_cast<std::shared_ptr<Outcome>*>(data);
        ErrorPtr error;
        auto value =
            GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
        if (value) (*slot)->text = GCharPtr(jsc_value_to_string(value.get())).str();
        (*slot)->done = true;
        delete slot;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait_until([&] { return outcome->done; })) return std::nullopt;
  return outcome->text;
}

// The main resource's response, after a finished load.
inline WebKitURIResponse* main_response(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  return resource ? webkit_web_resource_get_response(resource) : nullptr;
}

// A plain HTTP server on 127.0.0.1 with fixed pages; it records the Cookie
// header of every request it receives.
class LocalServer {
 public:
  struct Page {
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Request {
    std::string path;
    std::string query;
    std::string cookie;
  };

  LocalServer() : server_(GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr))) {
    soup_server_add_handler(server_.get(), nullptr, on_request, this, nullptr);
    ErrorPtr error;
    if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out())) {
      ADD_FAILURE() << "listen: " << error.message();
      return;
    }
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris) {
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
  }
  ~LocalServer() { soup_server_disconnect(server_.get()); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void add(std::string path, Page page) { pages_[std::move(path)] = std::move(page); }
  void add_html(std::string path, std::string body) {
    Page page;
    page.body = std::move(body);
    add(std::move(path), std::move(page));
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool requested(const std::string& path) const {
    for (const auto& request : requests()) {
      if (request.path == path) return true;
    }
    return false;
  }

 private:
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer data) {
    auto* self = static_cast<LocalServer*>(data);
    GUri* uri = soup_server_message_get_uri(message);
    const char* query = uri ? g_uri_get_query(uri) : nullptr;
    const char* cookie =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back({path, query ? query : "", cookie ? cookie : ""});
    }
    auto it = self->pages_.find(path);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    const Page& page = it->second;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : page.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(message, page.content_type.c_str(), SOUP_MEMORY_COPY,
                                     page.body.data(), page.body.size());
  }

  GObjectPtr<SoupServer> server_;
  int port_ = 0;
  std::map<std::string, Page> pages_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// A folder of its own for one test, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    GCharPtr made(g_dir_make_tmp("telvo-webview-XXXXXX", nullptr));
    path_ = made.str();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace telvo::shell::test
