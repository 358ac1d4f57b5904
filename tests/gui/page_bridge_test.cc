// The page bridge script in real tab web views. The CRM pages come over
// HTTPS under the build's CRM address from an in-process server, which the
// views reach through a small CONNECT proxy set on their website data
// manager; the views carry the shell's real IPC bridge and grant check, and
// the command table holds recording fakes that answer as each test sets
// them.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "main/command_wiring.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/app_scheme.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "tabs/tab_rules.h"
#include "tabs/tab_state.h"
#include "url/url.h"
#include "webview_test_support.h"

namespace telvo {
namespace {

using json = nlohmann::ordered_json;
using nlohmann::ordered_json;
using shell::test::LoadWatch;
using shell::test::LocalServer;
using shell::test::run_js;
using shell::test::TempFolder;
using shell::test::wait_until;
using shell::test::xdotool;
using namespace std::chrono_literals;

// A 1 x 1 PNG image.
constexpr char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg"
    "==";

const url::Url& crm_url() {
  static const url::Url address = *url::Url::parse(build::kTestCrmUrl);
  return address;
}

// The CRM address with `path`.
std::string crm(std::string_view path) { return crm_url().origin() + std::string(path); }

// --- the CRM server ------------------------------------------------------------------

// A self-signed certificate made once per run with openssl; null when
// openssl is not there.
GTlsCertificate* crm_certificate() {
  static TempFolder folder;
  static const shell::GObjectPtr<GTlsCertificate> certificate = [] {
    const std::string key = (folder.path() / "key.pem").string();
    const std::string cert = (folder.path() / "cert.pem").string();
    std::vector<const char*> argv = {"openssl",
                                     "req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-days",
                                     "2",
                                     "-subj",
                                     "/CN=crm",
                                     "-keyout",
                                     key.c_str(),
                                     "-out",
                                     cert.c_str(),
                                     nullptr};
    int status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
      return shell::GObjectPtr<GTlsCertificate>();
    }
    return shell::GObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr));
  }();
  return certificate.get();
}

// The CRM: an HTTPS server behind a CONNECT proxy on 127.0.0.1. Every tunnel
// the proxy opens, whatever host and port it names, ends in the same server,
// so the views reach it under the CRM's real address. It answers fixed pages
// and routes, and records every request.
class CrmServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    // Names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
  };
  struct Response {
    unsigned status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Route = std::function<Response(const Request&)>;

  explicit CrmServer(GTlsCertificate* certificate)
      : certificate_(shell::GObjectPtr<GTlsCertificate>::ref(certificate)),
        server_(shell::GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr))),
        proxy_(shell::GObjectPtr<GSocketService>::adopt(g_socket_service_new())),
        cancel_(shell::GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    soup_server_add_handler(server_.get(), nullptr, on_request, this, nullptr);
    auto loopback =
        shell::GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address =
        shell::GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* effective = nullptr;
    shell::ErrorPtr error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(proxy_.get()), address.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                       &effective, error.out())) {
      ADD_FAILURE() << "proxy: " << error.message();
      return;
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(proxy_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(proxy_.get());
  }
  ~CrmServer() {
    g_cancellable_cancel(cancel_.get());
    g_signal_handlers_disconnect_by_data(proxy_.get(), this);
    g_socket_service_stop(proxy_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(proxy_.get()));
    soup_server_disconnect(server_.get());
  }
  CrmServer(const CrmServer&) = delete;
  CrmServer& operator=(const CrmServer&) = delete;

  void route(std::string path, Route route) { routes_[std::move(path)] = std::move(route); }
  void page(std::string path, std::string html,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    Response response;
    response.body = std::move(html);
    response.headers = std::move(headers);
    route(std::move(path), [response](const Request&) { return response; });
  }

  std::string proxy_uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests(std::string_view path) const {
    std::vector<Request> found;
    for (const Request& request : requests_) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

 private:
  // One proxy connection until its CONNECT request has been read.
  struct Tunnel {
    CrmServer* server;
    GCancellable* cancel;
    shell::GObjectPtr<GSocketConnection> connection;
    std::string head;
    char buffer[512];
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* self = static_cast<CrmServer*>(data);
    auto* tunnel = new Tunnel{
        self, self->cancel_.get(), shell::GObjectPtr<GSocketConnection>::ref(connection), {}, {}};
    read_head(tunnel);
    return TRUE;
  }

  static void read_head(Tunnel* tunnel) {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(tunnel->connection.get())),
                              tunnel->buffer, sizeof tunnel->buffer, G_PRIORITY_DEFAULT,
                              tunnel->cancel, on_head_read, tunnel);
  }

  // The client sends nothing after its CONNECT request until it has the
  // answer, so the request is read whole and nothing more.
  static void on_head_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Tunnel> tunnel(static_cast<Tunnel*>(data));
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (read <= 0) return;  // closed, failed, or the server has gone
    tunnel->head.append(tunnel->buffer, static_cast<std::size_t>(read));
    if (tunnel->head.find("\r\n\r\n") == std::string::npos) {
      read_head(tunnel.release());
      return;
    }
    tunnel->server->open_tunnel(tunnel->connection.get(), tunnel->head);
  }

  void open_tunnel(GSocketConnection* connection, const std::string& head) {
    GIOStream* stream = G_IO_STREAM(connection);
    const std::string answer = head.rfind("CONNECT ", 0) == 0
                                   ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                   : "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    if (!g_output_stream_write_all(g_io_stream_get_output_stream(stream), answer.data(),
                                   answer.size(), nullptr, nullptr, nullptr) ||
        answer.find(" 200 ") == std::string::npos) {
      return;
    }
    shell::ErrorPtr error;
    auto tls = shell::GObjectPtr<GIOStream>::adopt(
        g_tls_server_connection_new(stream, certificate_.get(), error.out()));
    if (!tls) {
      ADD_FAILURE() << "TLS: " << error.message();
      return;
    }
    auto local = shell::GObjectPtr<GSocketAddress>::adopt(
        g_socket_connection_get_local_address(connection, nullptr));
    auto remote = shell::GObjectPtr<GSocketAddress>::adopt(
        g_socket_connection_get_remote_address(connection, nullptr));
    if (!soup_server_accept_iostream(server_.get(), tls.get(), local.get(), remote.get(),
                                     error.out())) {
      ADD_FAILURE() << "accept: " << error.message();
    }
  }

  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer data) {
    auto* self = static_cast<CrmServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer out) {
          shell::GCharPtr lower(g_ascii_strdown(name, -1));
          static_cast<Request*>(out)->headers[lower.str()] = value;
        },
        &request);
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (body && body->data) request.body.assign(body->data, static_cast<std::size_t>(body->length));
    self->requests_.push_back(request);

    const auto found = self->routes_.find(request.path);
    if (found == self->routes_.end()) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    const Response response = found->second(request);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_server_message_set_status(message, response.status, nullptr);
    soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
  }

  shell::GObjectPtr<GTlsCertificate> certificate_;
  shell::GObjectPtr<SoupServer> server_;
  shell::GObjectPtr<GSocketService> proxy_;
  shell::GObjectPtr<GCancellable> cancel_;
  int port_ = 0;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
};

// --- the shell's side ----------------------------------------------------------------

// Every command the page bridge calls.
const std::vector<std::string> kBridgeCommands = {
    "report_page_state",  "clipboard_image",    "dropped_files",     "open_tab",
    "report_live_status", "report_auth_change", "report_tab_unread", "device_token_status",
    "store_device_token", "nav_back",           "nav_forward",       "nav_reload",
    "focus_next_webview",
};

// What the fake commands received, and what they answer: the value set in
// `answers` (null when none), or a rejection with the text in `errors`.
struct FakeShell {
  struct Call {
    std::string command;
    std::string caller;
    json args;
    std::chrono::steady_clock::time_point at;
  };

  std::vector<json> args_of(std::string_view command, std::string_view caller = "") const {
    std::vector<json> found;
    for (const Call& call : calls) {
      if (call.command == command && (caller.empty() || call.caller == caller)) {
        found.push_back(call.args);
      }
    }
    return found;
  }
  std::size_t count(std::string_view command, std::string_view caller = "") const {
    return args_of(command, caller).size();
  }
  std::size_t total() const { return calls.size(); }

  std::vector<Call> calls;
  std::map<std::string, json> answers;
  std::map<std::string, std::string> errors;
};

commands::CommandTable fake_commands(std::shared_ptr<FakeShell> shell) {
  commands::CommandTable table;
  for (const std::string& name : kBridgeCommands) {
    table.add(name, commands::CommandKind::MainThread,
              [shell, name](commands::IpcCall& call) -> commands::CommandResult {
                shell->calls.push_back(
                    {call.command, call.caller, call.args, std::chrono::steady_clock::now()});
                if (auto error = shell->errors.find(name); error != shell->errors.end()) {
                  return fail(error->second);
                }
                if (auto answer = shell->answers.find(name); answer != shell->answers.end()) {
                  return answer->second;
                }
                return json(nullptr);
              });
  }
  return table;
}

// Put in front of the page bridge where a test must see the calls that the
// grants refuse, or the exact argument text: wraps the real entry point,
// records each call with its arguments as JSON text, and passes it on.
constexpr char kSpy[] = R"JS(
(() => {
  const real = window.__telvoIpc;
  const spy = window.__pageBridgeSpy = [];
  Object.defineProperty(window, '__telvoIpc', {
    configurable: true,
    value: {
      invoke(cmd, args) {
        spy.push({cmd, args: args === undefined ? null : JSON.stringify(args)});
        return real.invoke(cmd, args);
      },
    },
  });
})();
)JS";

struct ViewOptions {
  tabs::TabKind kind = tabs::TabKind::Main;
  bool bridge = true;  // false: the same view without the page bridge
  bool spy = false;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTlsCertificate* certificate = crm_certificate();
    if (!certificate) GTEST_SKIP() << "openssl could not make a certificate";
    crm_.emplace(certificate);
    app_.emplace(shell::test::build_app(command_invoke_handler(fake_commands(shell_))));
    ASSERT_NE(shell::test::open_main_window(app(), 900, 600), nullptr);
  }

  void TearDown() override {
    if (app_) {
      if (GtkWindow* window = shell::find_window(app(), "main")) {
        gtk_widget_destroy(GTK_WIDGET(window));
      }
    }
    app_.reset();
    crm_.reset();
  }

  const shell::AppHandle& app() const { return *app_; }
  CrmServer& server() { return *crm_; }
  FakeShell& shell() { return *shell_; }

  // A tab web view as the shell builds one (its label, the page bridge for
  // its kind, clipboard access), showing `address` once loaded.
  WebKitWebView* open(const std::string& label, const std::string& address,
                      ViewOptions options = {}) {
    shell::WebViewSpec spec;
    spec.label = label;
    std::string script;
    if (options.spy) script += kSpy;
    if (options.bridge) {
      script +=
          tabs::page_script_for(manifest::embedded_blob("page_bridge"), crm_url(), options.kind);
    }
    if (!script.empty()) spec.initialization_script = script;
    spec.own_origin = crm_url().href();
    spec.focus = true;
    spec.data_folder = data_.path();
    auto made = shell::create_webview(app(), std::move(spec));
    EXPECT_TRUE(made.has_value()) << made.error();
    WebKitWebView* view = shell::find_webview(app(), label);
    if (!view) return nullptr;
    reach_crm(view);
    load(view, address);
    return view;
  }

  // The view's context reaches the CRM host through the server's proxy and
  // takes its certificate; other hosts are reached directly.
  void reach_crm(WebKitWebView* view) {
    const char* direct[] = {"127.0.0.1", "localhost", nullptr};
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(server().proxy_uri().c_str(), direct);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_view_get_website_data_manager(view), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                      crm_certificate(), crm_url().host().c_str());
  }

  static void load(WebKitWebView* view, const std::string& address) {
    LoadWatch watch(view);
    webkit_web_view_load_uri(view, shell::webview_url(address).c_str());
    EXPECT_TRUE(watch.wait_first()) << address;
  }

  static std::string js(WebKitWebView* view, const std::string& body) {
    return run_js(view, body).value_or("<script failed>");
  }
  static bool wait_js(WebKitWebView* view, const std::string& condition,
                      std::chrono::milliseconds timeout = 10s) {
    return wait_until(
        [&] { return js(view, "return String(Boolean(" + condition + "));") == "true"; }, timeout);
  }
  static json js_json(WebKitWebView* view, const std::string& body) {
    return json::parse(js(view, body), nullptr, false);
  }

  bool wait_count(std::string_view command, std::size_t count, std::string_view caller = "",
                  std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] { return shell().count(command, caller) >= count; }, timeout);
  }
  // Lets the page and the shell run for a while: for the page's own clocks,
  // which nothing else can wait for.
  static void settle(std::chrono::milliseconds time) {
    wait_until([] { return false; }, time);
  }
  // A barrier for a check that the page did not call the shell: a call
  // through the page's entry point (`entry`) that no command answers, waited
  // for. The shell takes a page's calls in order, and every fake here runs on
  // the main thread, so once this one is refused each call the page made
  // before it has been recorded, and each answer sent before it has reached
  // the page and run what the page chains to it.
  static void round_trip(WebKitWebView* view, std::string_view entry = "__telvoIpc") {
    EXPECT_EQ(js(view, "try { await " + std::string(entry) +
                           ".invoke('no_such_command'); return 'answered'; }"
                           " catch (error) { return String(error); }"),
              "Command no_such_command not allowed by ACL");
  }

  // The calls the page bridge made, seen by the spy: {cmd, args as parsed
  // JSON text, keys in the order sent}.
  static ordered_json spied(WebKitWebView* view) {
    ordered_json calls = ordered_json::array();
    const auto raw =
        ordered_json::parse(js(view, "return JSON.stringify(__pageBridgeSpy);"), nullptr, false);
    if (!raw.is_array()) return calls;
    for (const auto& call : raw) {
      calls.push_back(
          {{"cmd", call["cmd"]},
           {"args", call["args"].is_string() ? ordered_json::parse(call["args"].get<std::string>())
                                             : ordered_json(nullptr)}});
    }
    return calls;
  }
  static std::vector<std::string> spied_commands(WebKitWebView* view) {
    std::vector<std::string> names;
    for (const auto& call : spied(view)) names.push_back(call["cmd"].get<std::string>());
    return names;
  }

  std::optional<CrmServer> crm_;
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::optional<shell::AppHandle> app_;
  TempFolder data_;
};

// --- reports ---------------------------------------------------------------------------

// A CRM page with the given root attributes, head style and body.
std::string crm_page(std::string_view root_attributes, std::string_view style,
                     std::string_view title = "Panel", std::string_view body = "") {
  return "<!doctype html><html " + std::string(root_attributes) + "><head><title>" +
         std::string(title) + "</title><style>" + std::string(style) + "</style></head><body>" +
         std::string(body) + "</body></html>";
}

TEST_F(PageBridgeTest, ReportCarriesTheThemeInOrderAndPrefersTheBodysColours) {
  struct Case {
    const char* name;
    std::string page;
    // The report as sent, keys in order; "URL" stands for the page address.
    const char* report;
  };
  const std::vector<Case> cases = {
      {"variables only (the body's text colour always wins)",
       crm_page(R"(class="app theme-light" data-general-theme="ocean" data-grid-palette="")",
                ":root { --color-bg:  #0f172a ; --color-panel: rgb(1 2 3); --color-border: #333;"
                " --color-text: #eee; --color-text-muted: #aaa; --color-accent: #f59e0b;"
                " --color-success: #10b981; --color-danger: #ef4444;"
                " --ui-font-family:  \"Inter\", sans-serif ; --ui-font-size: 14px; }"
                " body { color: #010203; }",
                "  Müşteri   paneli "),
       R"J({"title":"Müşteri paneli","url":"URL","scheme":"light","general_theme":"ocean",)J"
       R"J("grid_palette":null,"font_family":"\"Inter\", sans-serif","font_size":"14px",)J"
       R"J("colors":{"bg":"#0f172a","panel":"rgb(1 2 3)","border":"#333",)J"
       R"J("text":"rgb(1, 2, 3)","text_muted":"#aaa","accent":"#f59e0b","success":"#10b981",)J"
       R"J("danger":"#ef4444"}})J"},
      {"no bg variable: the opaque body background is appended",
       crm_page(R"(data-grid-palette="warm")",
                ":root { --color-text: #fff; --color-accent: #f59e0b; --ui-font-size: ; }"
                " body { background: #102030; color: rgb(250, 250, 250); }",
                ""),
       R"J({"title":"","url":"URL","scheme":"dark","general_theme":null,"grid_palette":"warm",)J"
       R"J("font_family":null,"font_size":null,"colors":{"text":"rgb(250, 250, 250)",)J"
       R"J("accent":"#f59e0b","bg":"rgb(16, 32, 48)"}})J"},
      {"an opaque body background replaces the variable in its place",
       crm_page(R"(class="theme-light-not")",
                ":root { --color-bg: #000; --color-accent: #3584e4; }"
                " body { background-color: hsl(0 0% 98%); color: black; }"),
       R"J({"title":"Panel","url":"URL","scheme":"dark","general_theme":null,)J"
       R"J("grid_palette":null,"font_family":null,"font_size":null,)J"
       R"J("colors":{"bg":"rgb(250, 250, 250)","accent":"#3584e4","text":"rgb(0, 0, 0)"}})J"},
      {"a transparent body keeps the variable as written",
       crm_page("",
                ":root { --color-bg: hsl(210 40% 10%); --color-accent: #f00; }"
                " body { background: rgba(0, 0, 0, 0); color: #fff; }"),
       R"J({"title":"Panel","url":"URL","scheme":"dark","general_theme":null,)J"
       R"J("grid_palette":null,"font_family":null,"font_size":null,)J"
       R"J("colors":{"bg":"hsl(210 40% 10%)","accent":"#f00","text":"rgb(255, 255, 255)"}})J"},
      {"a half-transparent body counts as opaque",
       crm_page("",
                ":root { --color-bg: #111; }"
                " body { background: rgba(255, 0, 0, 0.5); color: #fff; }"),
       R"J({"title":"Panel","url":"URL","scheme":"dark","general_theme":null,)J"
       R"J("grid_palette":null,"font_family":null,"font_size":null,)J"
       R"J("colors":{"bg":"rgba(255, 0, 0, 0.5)","text":"rgb(255, 255, 255)"}})J"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/report-" + std::to_string(index++);
    server().page(path, c.page);
    const std::size_t before = shell().count("report_page_state");
    WebKitWebView* view = open("crm", crm(path), {.spy = true});
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_count("report_page_state", before + 1, "crm"));

    std::string expected = c.report;
    expected.replace(expected.find("URL"), 3, crm(path));
    const ordered_json sent = spied(view);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["cmd"], "report_page_state");
    EXPECT_EQ(sent[0]["args"].dump(), R"({"report":)" + expected + "}");
    // The shell got the same report over the real bridge.
    EXPECT_EQ(shell().args_of("report_page_state").back(),
              json::parse(R"({"report":)" + expected + "}"));
    ASSERT_TRUE(shell::close_webview(app(), "crm"));
  }
}

TEST_F(PageBridgeTest, ReportsFollowChangesOnceAndAreNotRepeated) {
  // The shell refuses every report (as when its body is missing): an
  // unchanged report is still not sent again.
  shell().errors["report_page_state"] = "command report_page_state not found";
  server().page("/", crm_page("", ":root { --color-bg: #222; --color-accent: #f00; }"));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_count("report_page_state", 1));
  const auto reports = [&] { return shell().args_of("report_page_state"); };
  const auto last_report = [&] { return reports().back()["report"]; };

  // A reload is a new document: its first report goes out although it is
  // the same as the last one of the old document.
  {
    LoadWatch watch(view);
    webkit_web_view_reload(view);
    ASSERT_TRUE(watch.wait_first());
  }
  ASSERT_TRUE(wait_count("report_page_state", 2));
  EXPECT_EQ(reports()[1], reports()[0]);
  const auto started = shell().calls.back().at;

  // Keep the changes clear of the 5-second repetition, which started with
  // the first report of this document.
  const auto clear_of_repetition = [&] {
    wait_until([&] {
      const auto phase = (std::chrono::steady_clock::now() - started) % 5000ms;
      return phase > 1000ms && phase < 3000ms;
    });
  };

  // Two observed changes 40 ms apart: one report, with both.
  clear_of_repetition();
  js(view,
     "document.documentElement.classList.add('theme-light');"
     "setTimeout(() => document.documentElement.dataset.generalTheme = 'forest', 40);"
     "return '';");
  ASSERT_TRUE(wait_count("report_page_state", 3));
  settle(400ms);
  ASSERT_EQ(reports().size(), 3u);
  EXPECT_EQ(last_report()["scheme"], "light");
  EXPECT_EQ(last_report()["general_theme"], "forest");

  // The title (in the head) and the address.
  js(view, "document.title = 'Yeni başlık'; return '';");
  ASSERT_TRUE(wait_count("report_page_state", 4));
  EXPECT_EQ(last_report()["title"], "Yeni başlık");
  js(view, "location.hash = 'kart-7'; return '';");
  ASSERT_TRUE(wait_count("report_page_state", 5));
  EXPECT_EQ(last_report()["url"], crm("/#kart-7"));

  // Five seconds and more without a change: nothing more, although every
  // report so far was refused.
  settle(5500ms);
  EXPECT_EQ(reports().size(), 5u);

  // A change that no observer sees (the body is not observed) waits for the
  // repetition.
  clear_of_repetition();
  js(view, "document.body.style.background = 'rgb(1, 2, 3)'; return '';");
  settle(400ms);
  EXPECT_EQ(reports().size(), 5u);
  ASSERT_TRUE(wait_count("report_page_state", 6, "crm", 6s));
  EXPECT_EQ(last_report()["colors"]["bg"], "rgb(1, 2, 3)");

  // Refused calls were swallowed: no unhandled rejection in the page.
  EXPECT_EQ(js(view, "return JSON.stringify(__telvoErrors);"), "[]");
}

// --- other origins, the document and globals -------------------------------------------

TEST_F(PageBridgeTest, DocumentsOfOtherOriginsGetNothing) {
  LocalServer plain;
  plain.add_html("/page.html", crm_page("", ":root { --color-bg: #000; }"));
  server().page("/", crm_page("", ":root { --color-bg: #000; }"));
  const std::string other_port = crm_url().origin() + ":8443/";

  const std::vector<std::string> addresses = {"offline.html", plain.url("/page.html"), other_port};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    WebKitWebView* view = open("crm", address);
    ASSERT_NE(view, nullptr);
    // The page itself is there.
    EXPECT_EQ(js(view, "return location.href;"), shell::webview_url(address));
    EXPECT_EQ(js(view, "return document.readyState;"), "complete");
    round_trip(view);
    EXPECT_EQ(js(view,
                 "return [typeof __telvoDesktopProbe, typeof __telvoDesktop, typeof __telvoErrors,"
                 " typeof __telvoLastPaste].join(' ');"),
              "undefined undefined undefined undefined");
    // A key of the bar passes to the page there.
    EXPECT_EQ(js(view,
                 "const e = new KeyboardEvent('keydown', {key: 'F5', cancelable: true});"
                 "window.dispatchEvent(e); return String(e.defaultPrevented);"),
              "false");
    ASSERT_TRUE(shell::close_webview(app(), "crm"));
  }
  EXPECT_EQ(shell().total(), 0u);

  // The CRM's own origin, for contrast.
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(js(view,
               "return [String(__telvoDesktopProbe), __telvoDesktop.platform,"
               " __telvoDesktop.tab, typeof __telvoDesktop.openTab].join(' ');"),
            "true linux main function");
  EXPECT_TRUE(wait_count("report_page_state", 1, "crm"));
}

TEST_F(PageBridgeTest, LeavesTheDocumentAloneAndAddsOnlyTelvoGlobals) {
  server().page(
      "/", crm_page(R"(class="theme-light")", ":root { --color-bg: #fff; --color-accent: #f00; }",
                    "Kartlar", "<main id='board'><p>Merhaba</p><input id='field'></main>"));
  WebKitWebView* bridged = open("crm", crm("/"));
  WebKitWebView* plain = open("plain", crm("/"), {.bridge = false});
  ASSERT_NE(bridged, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(wait_count("report_page_state", 1, "crm"));
  // Let the bridge work on the page for a while: a theme change, an unread
  // count, a paste and a drop.
  const std::string work =
      "document.documentElement.classList.remove('theme-light');"
      "window.dispatchEvent(new CustomEvent('telvo:unread', {detail: {count: 2}}));"
      "document.getElementById('field').dispatchEvent("
      "    new ClipboardEvent('paste', {bubbles: true, cancelable: true}));"
      "document.getElementById('board').dispatchEvent("
      "    new DragEvent('drop', {bubbles: true, cancelable: true}));"
      "return '';";
  js(bridged, work);
  js(plain, work);
  ASSERT_TRUE(wait_count("report_page_state", 2, "crm"));
  settle(1800ms);  // past the recount request

  const std::string snapshot =
      "return JSON.stringify([document.documentElement.outerHTML, document.styleSheets.length,"
      " document.adoptedStyleSheets.length, document.documentElement.getAttribute('style'),"
      " document.body.getAttribute('style')]);";
  EXPECT_EQ(js(bridged, snapshot), js(plain, snapshot));

  const std::string globals = "return JSON.stringify(Object.getOwnPropertyNames(window));";
  const json with = js_json(bridged, globals);
  const json without = js_json(plain, globals);
  ASSERT_TRUE(with.is_array() && without.is_array());
  const std::set<std::string> base(without.begin(), without.end());
  std::set<std::string> added;
  for (const auto& name : with) {
    if (!base.count(name.get<std::string>())) added.insert(name.get<std::string>());
  }
  EXPECT_EQ(added, (std::set<std::string>{"__telvoDesktop", "__telvoDesktopProbe", "__telvoErrors",
                                          "__telvoLastDrop", "__telvoLastPaste"}));
}

// Page errors and unhandled rejections are kept in the page, cut and
// bounded, and never reach the shell.
TEST_F(PageBridgeTest, PageErrorsAreKeptInThePageOnly) {
  server().page("/", crm_page("", "", "Panel", R"(<script>
    window.fail = (text) => { throw new Error(text); };
  </script>)"));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_count("report_page_state", 1));
  const std::size_t calls = shell().total();

  js(view, "setTimeout(() => fail('a'.repeat(400))); return '';");
  ASSERT_TRUE(wait_js(view, "__telvoErrors.length === 1"));
  js(view, R"(
    Promise.reject('düz metin');
    Promise.reject({message: 'mesaj'});
    Promise.reject(new Error('yığın'));
    Promise.reject(null);
    return '';)");
  ASSERT_TRUE(wait_js(view, "__telvoErrors.length === 5"));
  json errors = js_json(view, "return JSON.stringify(__telvoErrors);");
  const std::string thrown = errors[0].get<std::string>();
  EXPECT_EQ(thrown.rfind("error: ", 0), 0u) << thrown;
  EXPECT_NE(thrown.find("aaaa"), std::string::npos) << thrown;
  // The detail is cut to 300 characters, so the place is gone.
  EXPECT_EQ(thrown.size(), std::string("error: ").size() + 300) << thrown;
  EXPECT_EQ(errors[1], "reject: düz metin");
  EXPECT_EQ(errors[2], "reject: mesaj");
  // An error's stack wins over its message.
  const std::string stack = errors[3].get<std::string>();
  EXPECT_EQ(stack.rfind("reject: ", 0), 0u);
  EXPECT_NE(stack, "reject: yığın");
  EXPECT_NE(stack.find('@'), std::string::npos) << stack;
  EXPECT_EQ(errors[4], "reject: null");

  // A short error keeps its place: message, file and line.
  js(view, "setTimeout(() => fail('kısa')); return '';");
  ASSERT_TRUE(wait_js(view, "__telvoErrors.length === 6"));
  EXPECT_EQ(js(view, "return __telvoErrors[5];"), "error: Error: kısa @ " + crm("/") + ":2");

  // At most 50 are kept.
  js(view, "for (let i = 0; i < 60; i++) setTimeout(() => fail('hata ' + i)); return '';");
  ASSERT_TRUE(wait_js(view, "__telvoErrors.length === 50"));
  // A timeout set after the sixty runs after them.
  js(view, "await new Promise((done) => setTimeout(done)); return '';");
  round_trip(view);
  EXPECT_EQ(js(view, "return __telvoErrors.length + ' ' + __telvoErrors[49];"),
            "50 error: Error: hata 43 @ " + crm("/") + ":2");
  EXPECT_EQ(shell().total(), calls);
}

// --- unread counts and sign-in ---------------------------------------------------------

TEST_F(PageBridgeTest, UnreadCountsAndSignInPerTabKind) {
  server().page("/",
                crm_page("", "", "Panel",
                         "<script>window.recounts = 0; addEventListener('telvo:request-unread',"
                         " () => { window.recounts++; });</script>"));
  struct Case {
    const char* label;
    tabs::TabKind kind;
    // What reaches the shell (the bridge and its grant check let it pass).
    const char* unread_command;
    std::vector<json> unread;
    std::vector<json> auth;
    int recounts;
  };
  const std::vector<Case> cases = {
      {"crm",
       tabs::TabKind::Main,
       "report_live_status",
       {json{{"unread", 3}}, json{{"unread", 5}}, json{{"unread", 0}}},
       {json{{"authenticated", true}}, json{{"authenticated", false}},
        json{{"authenticated", false}}},
       1},
      {"chat",
       tabs::TabKind::Chat,
       "report_tab_unread",
       {json{{"count", 3}}, json{{"count", 5}}, json{{"count", 0}}},
       {},
       1},
      {"mail",
       tabs::TabKind::Mail,
       "report_tab_unread",
       {json{{"count", 3}}, json{{"count", 5}}, json{{"count", 0}}},
       {},
       1},
      {"tab-1", tabs::TabKind::Extra, "report_tab_unread", {}, {}, 0},
  };
  // 3.7 counts as 3; no count, a negative, NaN, infinite or text count is
  // ignored; the same count twice is sent once.
  const std::string events = R"(
    const unread = (detail) => dispatchEvent(new CustomEvent('telvo:unread', {detail}));
    const auth = (detail) => dispatchEvent(new CustomEvent('telvo:auth', {detail}));
    unread({count: 3.7}); unread({count: 3}); unread({count: -1}); unread({count: NaN});
    unread({count: Infinity}); unread({count: '4'}); unread({}); unread(null);
    dispatchEvent(new Event('telvo:unread'));
    unread({count: 5}); unread({count: 5}); unread({count: 0.2});
    auth({authenticated: true}); auth({authenticated: 'true'}); auth({}); auth(null);
    auth({authenticated: false}); auth({authenticated: false});
    return '';
  )";
  // All four tabs side by side, so that they share the waiting.
  std::vector<WebKitWebView*> views;
  for (const Case& c : cases) {
    views.push_back(open(c.label, crm("/"), {.kind = c.kind, .spy = true}));
    ASSERT_NE(views.back(), nullptr) << c.label;
    js(views.back(), events);
  }
  // What a tab must do comes on the page's clocks (the recount request 1.5 s,
  // the first token attempt 3 s after the page started): waited for, and the
  // checks below show what did not come. Then the time of a recount request
  // more, for what a tab must not do.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    wait_until(
        [&] {
          return shell().args_of(c.unread_command, c.label) == c.unread &&
                 shell().args_of("report_auth_change", c.label) == c.auth &&
                 js(views[i], "return String(window.recounts);") == std::to_string(c.recounts);
        },
        10s);
  }
  wait_count("device_token_status", 1, "crm", 10s);
  settle(1800ms);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell().args_of(c.unread_command, c.label), c.unread);
    EXPECT_EQ(shell().args_of("report_auth_change", c.label), c.auth);
    EXPECT_EQ(js(views[i], "return String(window.recounts);"), std::to_string(c.recounts));
    // Nothing else was even tried: only reports, and in the CRM tab the
    // token attempt.
    std::set<std::string> tried;
    for (const std::string& name : spied_commands(views[i])) tried.insert(name);
    tried.erase("report_page_state");
    std::set<std::string> expected;
    if (!c.unread.empty()) expected.insert(c.unread_command);
    if (!c.auth.empty()) expected.insert("report_auth_change");
    if (c.kind == tabs::TabKind::Main) expected.insert("device_token_status");
    EXPECT_EQ(tried, expected);
  }
}

// Without the entry point each action is skipped and nothing is remembered;
// the script finds the entry point again once it is back.
TEST_F(PageBridgeTest, LooksUpTheEntryPointAtEachUse) {
  server().page("/", crm_page("", "", "Panel", "<input id='field'>"));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_count("report_page_state", 1));

  EXPECT_EQ(js(view, R"(
    window.savedIpc = window.__telvoIpc;
    delete window.__telvoIpc;
    dispatchEvent(new CustomEvent('telvo:unread', {detail: {count: 7}}));
    const key = new KeyboardEvent('keydown', {key: 'F5', cancelable: true});
    dispatchEvent(key);
    let opened;
    try { await __telvoDesktop.openTab({url: '/x'}); opened = 'opened'; }
    catch (e) { opened = e instanceof Error ? e.message : 'not an Error'; }
    return key.defaultPrevented + ' ' + opened;
  )"),
            "false openTab: IPC yok");
  round_trip(view, "savedIpc");
  EXPECT_EQ(shell().count("report_live_status"), 0u);

  EXPECT_EQ(js(view, R"(
    Object.defineProperty(window, '__telvoIpc', {value: savedIpc, configurable: true});
    dispatchEvent(new CustomEvent('telvo:unread', {detail: {count: 7}}));
    await __telvoDesktop.openTab({url: '/x'});
    return 'opened';
  )"),
            "opened");
  EXPECT_EQ(shell().args_of("report_live_status"), (std::vector<json>{json{{"unread", 7}}}));
  EXPECT_EQ(shell().count("open_tab"), 1u);
}

// --- openTab -----------------------------------------------------------------------------

TEST_F(PageBridgeTest, OpenTabChecksItsOptionsAndPassesTheShellsAnswer) {
  server().page("/", crm_page("", ""));
  struct Case {
    const char* options;
    // "ok" or the rejection: "Error:" and the message, or "string:" and the
    // text.
    const char* outcome;
    std::optional<json> sent;
  };
  const std::vector<Case> cases = {
      {"undefined", "Error:openTab: url gerekli", std::nullopt},
      {"{}", "Error:openTab: url gerekli", std::nullopt},
      {"{url: ''}", "Error:openTab: url gerekli", std::nullopt},
      {"{url: 7, title: 'Yedi'}", "Error:openTab: url gerekli", std::nullopt},
      {"{url: '/musteri/1', title: 5}", "ok", json{{"url", "/musteri/1"}, {"title", nullptr}}},
      {"{url: '/musteri/2', title: 'Müşteri'}", "ok",
       json{{"url", "/musteri/2"}, {"title", "Müşteri"}}},
      {"{url: 'https://example.com/', title: ''}", "string:yalnızca CRM adresleri",
       json{{"url", "https://example.com/"}, {"title", ""}}},
  };
  const std::string run = R"(
    try {
      const value = await __telvoDesktop.openTab(OPTIONS);
      return value === null ? 'ok' : 'resolved with ' + JSON.stringify(value);
    } catch (e) {
      return e instanceof Error ? 'Error:' + e.message : typeof e + ':' + e;
    }
  )";
  for (const auto& [label, kind] : std::vector<std::pair<std::string, tabs::TabKind>>{
           {"crm", tabs::TabKind::Main}, {"tab-3", tabs::TabKind::Extra}}) {
    SCOPED_TRACE(label);
    WebKitWebView* view = open(label, crm("/"), {.kind = kind});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(js(view, "return __telvoDesktop.platform + ' ' + __telvoDesktop.tab;"),
              "linux " + std::string(label == "crm" ? "main" : "extra"));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.options);
      const std::size_t before = shell().count("open_tab", label);
      if (c.sent && std::string_view(c.outcome) != "ok") {
        shell().errors["open_tab"] = "yalnızca CRM adresleri";
      } else {
        shell().errors.erase("open_tab");
      }
      std::string body = run;
      body.replace(body.find("OPTIONS"), 7, c.options);
      EXPECT_EQ(js(view, body), c.outcome);
      const auto sent = shell().args_of("open_tab", label);
      if (c.sent) {
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), *c.sent);
      } else {
        EXPECT_EQ(sent.size(), before);
      }
    }
  }
}

// --- keyboard shortcuts ------------------------------------------------------------------

// Presses and releases a key on the view, as GDK delivers it from the
// keyboard.
void press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  const guint16 code = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gdk_event_new(type), gdk_event_free);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    event->key.group = 0;
    gdk_event_set_device(event.get(), keyboard);
    gtk_main_do_event(event.get());
  }
}

TEST_F(PageBridgeTest, ShortcutsAreCaughtBeforeThePageEvenInAnInput) {
  server().page("/", crm_page("", "", "Panel", R"(<input id="field"><script>
    window.seen = [];
    const field = document.getElementById('field');
    const note = (e) => seen.push((e.ctrlKey ? 'C-' : '') + (e.shiftKey ? 'S-' : '') +
                                  (e.altKey ? 'A-' : '') + e.key);
    field.addEventListener('keydown', note, true);
  </script>)"));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  ASSERT_EQ(js(view,
               "document.getElementById('field').focus();"
               "return document.activeElement.id;"),
            "field");

  constexpr auto kNone = static_cast<GdkModifierType>(0);
  constexpr auto kAlt = GDK_MOD1_MASK;
  constexpr auto kCtrl = GDK_CONTROL_MASK;
  const auto both = [](GdkModifierType a, GdkModifierType b) {
    return static_cast<GdkModifierType>(a | b);
  };
  struct Case {
    const char* name;
    guint keyval;
    GdkModifierType modifiers;
    // The command sent, or empty when the page gets the key.
    std::string command;
    const char* page_sees;
  };
  const std::vector<Case> cases = {
      {"Alt+Left", GDK_KEY_Left, kAlt, "nav_back", ""},
      {"Alt+Right", GDK_KEY_Right, kAlt, "nav_forward", ""},
      {"F5", GDK_KEY_F5, kNone, "nav_reload", ""},
      {"Ctrl+R", GDK_KEY_r, kCtrl, "nav_reload", ""},
      {"Ctrl+F6", GDK_KEY_F6, kCtrl, "focus_next_webview", ""},
      {"Ctrl+Shift+R", GDK_KEY_R, both(kCtrl, GDK_SHIFT_MASK), "", "C-S-R"},
      {"Ctrl+Alt+Left", GDK_KEY_Left, both(kCtrl, kAlt), "", "C-A-ArrowLeft"},
      {"Ctrl+F5", GDK_KEY_F5, kCtrl, "", "C-F5"},
      {"Alt+F5", GDK_KEY_F5, kAlt, "", "A-F5"},
      {"Left", GDK_KEY_Left, kNone, "", "ArrowLeft"},
      {"F6", GDK_KEY_F6, kNone, "", "F6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    js(view, "seen = []; return '';");
    const std::size_t before = shell().total();
    press_key(view, c.keyval, c.modifiers);
    // A plain key after it: once the page has seen that one, it has had the
    // key under test too.
    press_key(view, GDK_KEY_x, kNone);
    ASSERT_TRUE(wait_js(view, "seen.includes('x')"));
    if (!c.command.empty()) {
      ASSERT_TRUE(wait_until([&] { return shell().total() > before; }));
      EXPECT_EQ(shell().calls.back().command, c.command);
      EXPECT_EQ(shell().calls.back().args, json::object());
      EXPECT_EQ(js(view, "return seen.join(' ');"), "x");
    } else {
      round_trip(view);
      EXPECT_EQ(shell().total(), before);
      EXPECT_EQ(js(view, "return seen.join(' ');"), std::string(c.page_sees) + " x");
    }
  }
  // Typing in the input went on: only the plain keys reached it.
  EXPECT_EQ(js(view, "return document.getElementById('field').value;"), "xxxxxxxxxxx");
}

// --- device token ------------------------------------------------------------------------

TEST_F(PageBridgeTest, DeviceTokenIsAskedForThroughThePagesOwnSignIn) {
  struct Case {
    const char* name;
    json needed;
    // Set by the page before the attempt; none: no such cookie.
    std::optional<std::string> xsrf_cookie;
    CrmServer::Response reply;
    bool requests;
    std::optional<json> stored;
  };
  const auto reply = [](unsigned status, std::string body) {
    CrmServer::Response response;
    response.status = status;
    response.content_type = "application/json";
    response.body = std::move(body);
    return response;
  };
  const std::string good = R"({"success":true,"data":{"token":"tok-1","token_meta":{"id":42}}})";
  const std::vector<Case> cases = {
      {"no token needed", false, "abc%3D%3D", reply(200, good), false, std::nullopt},
      {"signed out: no XSRF cookie", true, std::nullopt, reply(200, good), false, std::nullopt},
      {"success as text", true, "abc%3D%3D",
       reply(200, R"({"success":"true","data":{"token":"tok-1"}})"), true, std::nullopt},
      {"sign-in expired", true, "abc%3D%3D", reply(419, good), true, std::nullopt},
      {"not JSON", true, "abc%3D%3D", reply(200, "<html>giriş</html>"), true, std::nullopt},
      {"stored with its id", true, "abc%3D%3D", reply(201, good), true,
       json{{"token", "tok-1"}, {"id", 42}}},
      {"an id that is no number is stored as null", true, "abc%3D%3D",
       reply(200, R"({"success":true,"data":{"token":"tok-2","token_meta":{"id":"42"}}})"), true,
       json{{"token", "tok-2"}, {"id", nullptr}}},
  };
  const std::string endpoint = "/api/user/security/tokens";
  server().page("/", crm_page("", ""), {{"Set-Cookie", "crm_session=s1; Path=/; HttpOnly"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell().answers["device_token_status"] = c.needed;
    server().route(endpoint, [&c](const CrmServer::Request&) { return c.reply; });
    const std::size_t attempts = shell().count("device_token_status");
    const std::size_t stores = shell().count("store_device_token");
    const std::size_t requests = server().requests(endpoint).size();

    WebKitWebView* view = open("crm", crm("/"));
    ASSERT_NE(view, nullptr);
    js(view, c.xsrf_cookie ? "document.cookie = 'XSRF-TOKEN=" + *c.xsrf_cookie +
                                 "; path=/';"
                                 "return '';"
                           : std::string("document.cookie = 'XSRF-TOKEN=; max-age=0; path=/';"
                                         "return '';"));
    // The first attempt comes 3 s after the page started.
    ASSERT_TRUE(wait_count("device_token_status", attempts + 1, "crm", 5s));
    if (c.requests) {
      ASSERT_TRUE(wait_until([&] { return server().requests(endpoint).size() > requests; }, 3s));
    }
    settle(500ms);

    const auto sent = server().requests(endpoint);
    ASSERT_EQ(sent.size(), requests + (c.requests ? 1 : 0));
    if (c.requests) {
      const CrmServer::Request& request = sent.back();
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.headers.at("content-type"), "application/json");
      EXPECT_EQ(request.headers.at("accept"), "application/json");
      EXPECT_EQ(request.headers.at("x-requested-with"), "XMLHttpRequest");
      EXPECT_EQ(request.headers.at("x-xsrf-token"), "abc==");
      EXPECT_NE(request.headers.at("cookie").find("crm_session=s1"), std::string::npos);
      EXPECT_EQ(request.body, R"({"name":"Masaüstü"})");
    }
    const auto stored = shell().args_of("store_device_token");
    if (c.stored) {
      ASSERT_EQ(stored.size(), stores + 1);
      EXPECT_EQ(stored.back(), *c.stored);
    } else {
      EXPECT_EQ(stored.size(), stores);
    }
    // Every failure on the way was swallowed.
    EXPECT_EQ(js(view, "return JSON.stringify(__telvoErrors);"), "[]");
    ASSERT_TRUE(shell::close_webview(app(), "crm"));
  }
}

// --- paste and drop bridges --------------------------------------------------------------

constexpr char kPastePage[] = R"(<textarea id="field"></textarea><script>
  window.pastes = [];
  document.getElementById('field').addEventListener('paste', async (e) => {
    const data = e.clipboardData;
    const files = data ? Array.from(data.files) : [];
    const entry = {types: data ? Array.from(data.types) : null,
                   files: files.map((f) => f.name + ' ' + f.type + ' ' + f.size)};
    pastes.push(entry);
    if (files.length) {
      const bytes = new Uint8Array(await files[0].arrayBuffer());
      entry.base64 = btoa(String.fromCharCode(...bytes));
    }
  });
  window.paste = (make) => {
    const field = document.getElementById('field');
    field.focus();
    field.dispatchEvent(make());
  };
</script>)";

TEST_F(PageBridgeTest, PasteBridgePastesTheClipboardImageAsAPngFile) {
  server().page("/", crm_page("", "", "Panel", kPastePage));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  const std::string record = "return JSON.stringify(__telvoLastPaste);";

  // A text paste passes untouched.
  js(view, R"(paste(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'merhaba');
    return new ClipboardEvent('paste', {bubbles: true, cancelable: true, clipboardData: data});
  }); return '';)");
  json last = js_json(view, record);
  EXPECT_EQ(last["synthetic"], false);
  EXPECT_EQ(last["types"], json::array({"text/plain"}));
  EXPECT_EQ(last["items"], json::array({"string:text/plain"}));
  EXPECT_EQ(last["files"], 0);
  EXPECT_EQ(last["target"], "TEXTAREA");

  // So does a paste that carries an image already.
  js(view, R"(paste(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'shot.png', {type: 'image/png'}));
    return new ClipboardEvent('paste', {bubbles: true, cancelable: true, clipboardData: data});
  }); return '';)");
  round_trip(view);
  EXPECT_EQ(shell().count("clipboard_image"), 0u);
  EXPECT_EQ(js_json(view, "return JSON.stringify(pastes.map((p) => p.types));"),
            json::parse(R"([["text/plain"],["Files"]])"));

  // A paste without data: the shell's image follows as a second paste.
  shell().answers["clipboard_image"] = kPngBase64;
  js(view,
     "paste(() => new ClipboardEvent('paste', {bubbles: true, cancelable: true}));"
     "return '';");
  ASSERT_TRUE(wait_js(view, "pastes.length === 4 && pastes[3].base64 !== undefined"));
  EXPECT_EQ(shell().count("clipboard_image", "crm"), 1u);
  json pastes = js_json(view, "return JSON.stringify(pastes);");
  EXPECT_EQ(pastes[2]["types"], nullptr);
  ASSERT_EQ(pastes[3]["files"].size(), 1u);
  const std::string file = pastes[3]["files"][0].get<std::string>();
  EXPECT_TRUE(std::regex_match(file, std::regex("pano-[0-9]{13}\\.png image/png 70"))) << file;
  EXPECT_EQ(pastes[3]["base64"], kPngBase64);
  last = js_json(view, record);
  EXPECT_EQ(last["synthetic"], true);
  EXPECT_EQ(last["items"], json::array({"file:image/png"}));
  EXPECT_EQ(last["files"], 1);
  EXPECT_EQ(last["target"], "TEXTAREA");

  // No image on the clipboard: nothing follows.
  shell().answers["clipboard_image"] = nullptr;
  js(view,
     "paste(() => new ClipboardEvent('paste', {bubbles: true, cancelable: true}));"
     "return '';");
  ASSERT_TRUE(wait_count("clipboard_image", 2));
  round_trip(view);
  EXPECT_EQ(js(view, "return String(pastes.length);"), "5");

  // The shell refuses: the record keeps the error.
  shell().errors["clipboard_image"] = "yetkisiz";
  js(view,
     "paste(() => new ClipboardEvent('paste', {bubbles: true, cancelable: true}));"
     "return '';");
  ASSERT_TRUE(wait_js(view, "__telvoLastPaste.error !== undefined"));
  EXPECT_EQ(js_json(view, record), json({{"error", "clipboard_image: yetkisiz"}}));
  EXPECT_EQ(js(view, "return String(pastes.length);"), "6");
  EXPECT_EQ(js(view, "return JSON.stringify(__telvoErrors);"), "[]");
}

// A real paste from the desktop clipboard, started by WebKit's paste
// command in the focused field.
TEST_F(PageBridgeTest, RealPasteOfAnImageOnlyClipboardGetsTheImage) {
  server().page("/", crm_page("", "", "Panel", kPastePage));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  js(view, "document.getElementById('field').focus(); return '';");
  shell().answers["clipboard_image"] = kPngBase64;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);

  // Text on the clipboard: an ordinary paste, the shell is not asked.
  gtk_clipboard_set_text(clipboard, "merhaba", -1);
  webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
  ASSERT_TRUE(wait_js(view, "pastes.length === 1"));
  EXPECT_EQ(js(view, "return document.getElementById('field').value;"), "merhaba");
  round_trip(view);
  EXPECT_EQ(shell().count("clipboard_image"), 0u);

  // Only an image: the page's paste comes without it, the bridge follows
  // with the shell's PNG.
  GdkPixbuf* raw = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  auto image = shell::GObjectPtr<GdkPixbuf>::adopt(raw);
  gdk_pixbuf_fill(image.get(), 0x3584e4ff);
  gtk_clipboard_set_image(clipboard, image.get());
  webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
  ASSERT_TRUE(wait_js(view, "pastes.length === 3 && pastes[2].base64 !== undefined"));
  EXPECT_EQ(shell().count("clipboard_image", "crm"), 1u);
  json pastes = js_json(view, "return JSON.stringify(pastes);");
  EXPECT_EQ(pastes[1]["files"], json::array());
  EXPECT_EQ(pastes[2]["base64"], kPngBase64);
  gtk_clipboard_clear(clipboard);
}

constexpr char kBoardPage[] = R"(
  <div id="todo" style="height: 100px">
    <div id="card" draggable="true" style="width: 80px; height: 40px">Kart</div>
  </div>
  <div id="done" style="height: 100px"></div>
  <script>
    window.seen = [];
    window.drops = [];
    const done = document.getElementById('done');
    done.addEventListener('drop', (e) => drops.push(e.dataTransfer && {
      card: e.dataTransfer.getData('application/x-card'),
      files: Array.from(e.dataTransfer.files, (f) => f.name),
    }));
    document.getElementById('card').addEventListener('dragstart', (e) => {
      e.dataTransfer.setData('text/plain', 'Kart');
      e.dataTransfer.setData('application/x-card', 'kart-1');
    });
    for (const type of ['dragenter', 'dragover', 'drop']) {
      done.addEventListener(type, (e) => {
        e.preventDefault();
        const files = e.dataTransfer ? Array.from(e.dataTransfer.files) : [];
        seen.push({type, files: files.map((f) => f.name + ' (' + f.type + ') ' + f.size),
                   x: e.clientX, y: e.clientY});
      });
    }
    // Drops `data` (made by `make`) on the done column at (20, 130).
    window.drop = (make) => {
      const init = {bubbles: true, cancelable: true, clientX: 20, clientY: 130};
      const results = [];
      for (const type of ['dragenter', 'dragover', 'drop']) {
        const event = new DragEvent(type, Object.assign({dataTransfer: make()}, init));
        done.dispatchEvent(event);
        results.push(event.defaultPrevented);
      }
      return results;
    };
  </script>)";

TEST_F(PageBridgeTest, DropBridgeReplacesOnlyExternalFileDrops) {
  server().page("/", crm_page("", "body { margin: 0; }", "Pano", kBoardPage));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  shell().answers["dropped_files"] =
      json::array({json{{"name", "rapor.pdf"}, {"mime", "application/pdf"}, {"data", "JVBERi0="}},
                   json{{"name", "bos.txt"}, {"mime", "text/plain"}, {"data", ""}},
                   json{{"name", "eksik"}, {"mime", "text/plain"}}});

  struct Case {
    const char* name;
    const char* make;  // builds the drag's data transfer
    bool external;
    // The page's column sees the drop itself (not replaced).
    bool passes;
  };
  const std::vector<Case> cases = {
      {"a card moved inside the page",
       "const d = new DataTransfer(); d.setData('text/plain', 'kart-1');"
       " d.setData('application/x-card', '1'); return d;",
       false, true},
      {"a link dragged from a page",
       "const d = new DataTransfer(); d.setData('text/uri-list', 'https://example.com/a');"
       " return d;",
       false, true},
      {"a drop that carries its files",
       "const d = new DataTransfer(); d.items.add(new File(['abc'], 'a.txt',"
       " {type: 'text/plain'})); return d;",
       true, true},
      {"no data transfer", "return null;", false, true},
      {"a file from the file manager",
       "const d = new DataTransfer(); d.setData('text/uri-list', 'file:///home/u/rapor.pdf');"
       " return d;",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t asked = shell().count("dropped_files");
    js(view, "seen = []; return '';");
    const json prevented =
        js_json(view, std::string("return JSON.stringify(drop(() => { ") + c.make + " }));");
    if (c.passes) {
      // The page's own handlers cancel all three; nothing was taken away.
      EXPECT_EQ(prevented, json::parse("[true,true,true]"));
      EXPECT_EQ(js(view, "return seen.map((e) => e.type).join(' ');"), "dragenter dragover drop");
      json last = js_json(view, "return JSON.stringify(__telvoLastDrop);");
      EXPECT_EQ(last["type"], "drop");
      EXPECT_EQ(last["synthetic"], false);
      EXPECT_EQ(last["external"], c.external);
      EXPECT_EQ(last["target"], "DIV");
      round_trip(view);
      EXPECT_EQ(shell().count("dropped_files"), asked);
      continue;
    }
    // The user's drop is taken away: the page saw only the drag over it,
    // then the shell's files (the entry without data is left out) arrive
    // as a drag of their own at the same point.
    EXPECT_EQ(prevented, json::parse("[true,true,true]"));
    ASSERT_TRUE(wait_js(view, "seen.length === 5"));
    EXPECT_EQ(shell().count("dropped_files", "crm"), asked + 1);
    const json files = json::array({"rapor.pdf (application/pdf) 5", "bos.txt (text/plain) 0"});
    const auto seen = [](const char* type, json with) {
      return json{{"type", type}, {"files", std::move(with)}, {"x", 20}, {"y", 130}};
    };
    EXPECT_EQ(
        js_json(view, "return JSON.stringify(seen);"),
        json::array({seen("dragenter", json::array()), seen("dragover", json::array()),
                     seen("dragenter", files), seen("dragover", files), seen("drop", files)}));
    EXPECT_EQ(
        js_json(view,
                "const d = __telvoLastDrop; return JSON.stringify([d.type,"
                " d.delivered, d.names]);"),
        json::parse(R"J(["bridge",2,["rapor.pdf (application/pdf)","bos.txt (text/plain)"]])J"));
  }

  // The shell has nothing (the drop was too long ago, or it failed): the
  // page sees no drop at all.
  const std::string file_drop =
      "return JSON.stringify(drop(() => { const d = new DataTransfer();"
      " d.setData('text/uri-list', 'file:///tmp/a.txt'); return d; }));";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "refused" : "nothing dropped");
    if (fails) {
      shell().errors["dropped_files"] = "yetkisiz";
    } else {
      shell().answers["dropped_files"] = json::array();
    }
    const std::size_t asked = shell().count("dropped_files");
    js(view, "seen = []; return '';");
    EXPECT_EQ(js_json(view, file_drop), json::parse("[true,true,true]"));
    ASSERT_TRUE(wait_count("dropped_files", asked + 1));
    round_trip(view);
    EXPECT_EQ(js(view, "return seen.map((e) => e.type).join(' ');"), "dragenter dragover");
    const json expected_record = fails
                                     ? json{{"error", "dropped_files: yetkisiz"}}
                                     : json::parse(R"({"type":"bridge","delivered":0,"names":[]})");
    EXPECT_EQ(js_json(view,
                      "const d = Object.assign({}, __telvoLastDrop); delete d.at;"
                      " return JSON.stringify(d);"),
              expected_record);
  }
  EXPECT_EQ(js(view, "return JSON.stringify(__telvoErrors);"), "[]");
}

// The screen point of the element `id` of the page in `view`, 20 pixels in
// from its left edge, half way down.
std::pair<int, int> screen_point(WebKitWebView* view, const std::string& id) {
  const auto at = json::parse(run_js(view, "const r = document.getElementById('" + id +
                                               "').getBoundingClientRect();"
                                               "return JSON.stringify([Math.round(r.left + 20),"
                                               " Math.round(r.top + r.height / 2)]);")
                                  .value_or("[0,0]"));
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), window, at[0].get<int>(), at[1].get<int>(), &x,
                                   &y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
  return {origin_x + x, origin_y + y};
}

// The drag that starts from a widget: its context, from "drag-begin" on.
class DragWatch {
 public:
  explicit DragWatch(GtkWidget* source)
      : source_(shell::GObjectPtr<GtkWidget>::ref(source)),
        handler_(g_signal_connect(source, "drag-begin", G_CALLBACK(on_begin), this)) {}
  ~DragWatch() { g_signal_handler_disconnect(source_.get(), handler_); }
  DragWatch(const DragWatch&) = delete;
  DragWatch& operator=(const DragWatch&) = delete;

  bool begun() const { return static_cast<bool>(context_); }
  // The target under the pointer has answered that it takes the drag: only
  // then does letting go drop rather than cancel.
  bool accepted() const {
    return context_ && gdk_drag_context_get_selected_action(context_.get()) != 0;
  }

 private:
  static void on_begin(GtkWidget*, GdkDragContext* context, gpointer self) {
    static_cast<DragWatch*>(self)->context_ = shell::GObjectPtr<GdkDragContext>::ref(context);
  }

  shell::GObjectPtr<GtkWidget> source_;
  gulong handler_;
  shell::GObjectPtr<GdkDragContext> context_;
};

// Drags with the first mouse button from one screen point to another, in
// small steps, as a person does: on from the first step once the drag has
// begun at `source`, and let go once `arrived` holds (the target has seen
// the drag over it) and the target's answer is back at the source.
bool drag_with_mouse(std::pair<int, int> from, std::pair<int, int> to, GtkWidget* source,
                     const std::function<bool()>& arrived) {
  const DragWatch drag(source);
  if (!xdotool({"mousemove", "--sync", std::to_string(from.first), std::to_string(from.second)}) ||
      !xdotool({"mousedown", "1"})) {
    return false;
  }
  bool moved = true;
  for (int step = 1; step <= 10 && moved; ++step) {
    moved = xdotool({"mousemove", std::to_string(from.first + (to.first - from.first) * step / 10),
                     std::to_string(from.second + (to.second - from.second) * step / 10)});
    if (step == 1 && moved) {
      // The first step is past the drag threshold.
      moved = wait_until([&] { return drag.begun(); });
      if (!moved) ADD_FAILURE() << "the drag did not begin";
    } else {
      wait_until([] { return false; }, 60ms);
    }
  }
  // On a busy machine the drag may be under way only after the walk's last
  // steps went by: the pointer moves on the spot, as a hand does, until the
  // target has seen the drag over it.
  bool seen = false;
  for (int nudge = 0; moved && !seen && nudge < 40; ++nudge) {
    moved = xdotool({"mousemove", std::to_string(to.first + nudge % 2), std::to_string(to.second)});
    seen = wait_until(arrived, 500ms);
  }
  if (moved && !seen) {
    moved = false;
    ADD_FAILURE() << "the target did not see the drag";
  }
  if (moved && !wait_until([&] { return drag.accepted(); })) {
    moved = false;
    ADD_FAILURE() << "the target's answer did not reach the source";
  }
  return xdotool({"mouseup", "1"}) && moved;
}

// The page's own column has seen the drag over it.
bool dragged_over_done(WebKitWebView* view) {
  return run_js(view, "return String(seen.some((e) => e.type === 'dragover'));") == "true";
}

// A card dragged with the mouse from one column to the other: WebKitGTK's
// own drag inside the page reaches the page's handler, and the shell is not
// asked for files.
TEST_F(PageBridgeTest, RealDragInsideThePageReachesThePage) {
  TELVO_REQUIRE_XDOTOOL();
  server().page("/", crm_page("", "body { margin: 0; }", "Pano", kBoardPage));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  gtk_widget_show_all(GTK_WIDGET(shell::find_window(app(), "main")));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }));

  ASSERT_TRUE(drag_with_mouse(screen_point(view, "card"), screen_point(view, "done"),
                              GTK_WIDGET(view), [&] { return dragged_over_done(view); }));
  ASSERT_TRUE(wait_js(view, "drops.length === 1", 5s))
      << js(view, "return JSON.stringify([seen, window.__telvoLastDrop]);");
  EXPECT_EQ(js(view, "return JSON.stringify(drops[0]);"), R"({"card":"kart-1","files":[]})");
  json last = js_json(view, "return JSON.stringify(__telvoLastDrop);");
  EXPECT_EQ(last["type"], "drop");
  EXPECT_EQ(last["external"], false);
  round_trip(view);
  EXPECT_EQ(shell().count("dropped_files"), 0u);
}

// The drag source's data: one file URI, as a file manager offers it.
void offer_file_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const char* uris[] = {"file:///tmp/rapor.pdf", nullptr};
  gtk_selection_data_set_uris(data, const_cast<char**>(uris));
}

// A file dragged from another application (here a drag source of our own
// in another window, offering a file URI as the file manager does): the
// page gets the files the shell delivers, never the bare URI drop.
TEST_F(PageBridgeTest, RealFileDropFromOutsideIsReplacedByTheShellsFiles) {
  TELVO_REQUIRE_XDOTOOL();
  server().page("/", crm_page("", "body { margin: 0; }", "Pano", kBoardPage));
  WebKitWebView* view = open("crm", crm("/"));
  ASSERT_NE(view, nullptr);
  GtkWidget* main_window = GTK_WIDGET(shell::find_window(app(), "main"));
  gtk_window_move(GTK_WINDOW(main_window), 0, 0);
  gtk_widget_show_all(main_window);
  shell().answers["dropped_files"] =
      json::array({json{{"name", "rapor.pdf"}, {"mime", "application/pdf"}, {"data", "JVBERi0="}}});

  // The other application: a window with a drag source of file URIs.
  GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* source = gtk_event_box_new();
  gtk_widget_set_size_request(source, 120, 80);
  gtk_container_add(GTK_CONTAINER(source_window), source);
  GtkTargetEntry uri_list{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(offer_file_uri), nullptr);
  gtk_window_move(GTK_WINDOW(source_window), 1200, 100);
  gtk_widget_show_all(source_window);
  ASSERT_TRUE(wait_until(
      [&] { return gtk_widget_get_mapped(source) && gtk_widget_get_mapped(GTK_WIDGET(view)); }));
  int source_x = 0;
  int source_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(source_window), &source_x, &source_y);

  const bool dragged = drag_with_mouse({source_x + 60, source_y + 40}, screen_point(view, "done"),
                                       source, [&] { return dragged_over_done(view); });
  gtk_widget_destroy(source_window);
  ASSERT_TRUE(dragged);

  ASSERT_TRUE(wait_js(view, "drops.length >= 1", 5s))
      << js(view, "return JSON.stringify([seen, window.__telvoLastDrop]);");
  round_trip(view);
  EXPECT_EQ(shell().count("dropped_files", "crm"), 1u);
  // One drop reached the page: the shell's file, not the URI list.
  EXPECT_EQ(js(view, "return JSON.stringify(drops);"), R"([{"card":"","files":["rapor.pdf"]}])");
  EXPECT_EQ(js(view, "return JSON.stringify(__telvoLastDrop.names);"),
            R"J(["rapor.pdf (application/pdf)"])J");
}

}  // namespace
}  // namespace telvo
