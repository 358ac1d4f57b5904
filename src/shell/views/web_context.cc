/*
 * Builds and caches one WebKitWebContext per data folder for the application. On a miss,
 * web_context_for works out the data and cache folders and makes them private. It then creates the
 * context through new_context and installs the web-extension folder, the app-page scheme handler
 * and the download and notification-permission handlers before storing it. The scheme and
 * permission callbacks hold a weak pointer to AppShared, so once the application is gone they
 * answer without touching it. grant_notification_permission stores the origin list and pushes it
 * to every context; each context also hands it to every web process it starts afterwards.
 */
#include "shell/views/web_context.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/private_folder.h"
#include "log/log.h"
#include "shell/core/app_shared.h"
#include "shell/core/webkit_ptr.h"
#include "shell/downloads/download_destination.h"
#include "shell/ipc/ipc_bridge.h"
#include "shell/views/app_scheme.h"
#include "shell/views/webview.h"

namespace telvo::shell {
namespace {

constexpr char kCookieFile[] = "cookies.sqlite";
constexpr char kDefaultSubfolder[] = "webview";
constexpr char kCacheSubfolder[] = "cache";

// The scheme handler's user data: the application, without keeping it alive
// (a context may outlive the application that made it).
using WeakShared = std::weak_ptr<AppShared>;

// Frees the heap WeakShared given to the scheme registration and to the permission signal.
void free_weak_shared(gpointer data) { delete static_cast<WeakShared*>(data); }

// Frees the response body once GBytes no longer needs it.
void free_string(gpointer data) { delete static_cast<std::string*>(data); }

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // When the application is gone, the request ends with G_IO_ERROR_CLOSED instead of a page.
  const auto shared = static_cast<WeakShared*>(data)->lock();
  if (!shared) {
    ErrorPtr error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_CLOSED, "uygulama kapandı");
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AppPageAnswer answer = answer_app_page_request(shared->context, uri ? uri : "");
  // A non-200 answer is only logged; it is still sent with its own status.
  if (answer.status != 200) {
    TELVO_DEBUG(log::kTargetRoot, "uygulama sayfası bulunamadı",
                {"path", webkit_uri_scheme_request_get_path(request)});
  }

  const gsize size = answer.body.size();
  // The body moves to the heap so GBytes can point at it without a copy; free_string deletes it
  // when the bytes are released.
  auto* body = new std::string(std::move(answer.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), size, free_string, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  // The reason phrase comes from libsoup, so a 404 gets "Not Found".
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        soup_status_get_phrase(static_cast<guint>(answer.status)));
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // The type goes into the headers too, so that the page sees it as it would
  // from a server (fetch's Response.headers).
  SoupMessageHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", answer.content_type.c_str());
  if (answer.content_security_policy) {
    soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                answer.content_security_policy->c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // A download its view refuses ends before it is written or announced.
  if (!admit_download(download)) {
    cancel_download_before_writing(download);
    return;
  }
  // The shell chooses where the file goes before any hook sees the download.
  propose_download_destination(download);
  dispatch_download(download);
}

// Hands WebKit the origins that may show notifications without asking. Only
// web processes started afterwards see the list.
void initialize_notification_permissions(WebKitWebContext* context,
                                         const std::vector<std::string>& origins) {
  // The list holds borrowed pointers into `kept`, which owns the origins until after the call; no
  // origins gives an empty list.
  std::vector<WebKitSecurityOriginPtr> kept;
  GListPtr allowed;
  for (const std::string& origin : origins) {
    kept.emplace_back(webkit_security_origin_new_for_uri(origin.c_str()));
    allowed.reset(g_list_prepend(allowed.release(), kept.back().get()));
  }
  // No list of denied origins is given.
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
}

// WebKit asks for the list before it starts each web process.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  const auto shared = static_cast<WeakShared*>(data)->lock();
  // With the application gone, WebKit gets no list.
  if (!shared) return;
  initialize_notification_permissions(context, shared->notification_origins);
}

GObjectPtr<WebKitWebContext> new_context(const std::optional<std::filesystem::path>& data_dir,
                                         const std::optional<std::filesystem::path>& cache_dir) {
  // Unless both folders are known, WebKit's own default context is used.
  if (!data_dir || !cache_dir) return GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                      "base-cache-directory", cache_dir->c_str(), nullptr));
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Cookies outlive the run, so a log-in stays.
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()),
                                               (*data_dir / kCookieFile).c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace

WebKitWebContext* WebContexts::find(const std::filesystem::path& data_folder) const {
  auto it = contexts_.find(data_folder);
  return it == contexts_.end() ? nullptr : it->second.get();
}

void WebContexts::add(std::filesystem::path data_folder, GObjectPtr<WebKitWebContext> context) {
  // A context already stored under the folder is replaced.
  contexts_.insert_or_assign(std::move(data_folder), std::move(context));
}

WebKitWebContext* web_context_for(const AppHandle& app,
                                  const std::optional<std::filesystem::path>& data_folder) {
  AppShared& shared = *app.shared();
  // The default context is stored under the empty path.
  const std::filesystem::path key = data_folder.value_or(std::filesystem::path());
  if (WebKitWebContext* found = shared.web_contexts.find(key)) return found;

  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  if (data_folder) {
    data_dir = *data_folder;
    cache_dir = *data_folder / kCacheSubfolder;
  } else if (const auto app_data = app.app_data_dir()) {
    data_dir = *app_data / kDefaultSubfolder;
    const auto app_cache =
        std::filesystem::path(g_get_user_cache_dir()) / shared.context.identifier();
    cache_dir = app_cache / kDefaultSubfolder;
    // The per-application cache folder above "webview" is narrowed as well.
    files::narrow_private_folder(app_cache);
  }
  // Cookies, storage and caches are the user's alone. WebKit creates what is
  // inside with the process's private mask (files/process_umask.h).
  for (const auto& dir : {data_dir, cache_dir}) {
    if (!dir) continue;
    // A folder that cannot be made is only logged; the context is still created.
    if (auto made = files::make_private_folder(*dir); !made) {
      TELVO_WARN(log::kTargetRoot, "web verisi klasörü oluşturulamadı", {"path", dir->string()},
                 {"error", made.error()});
    }
  }
  auto context = new_context(data_dir, cache_dir);
  // The extension that gives pages their IPC entry point; without it no page
  // reaches a command.
  static const std::optional<std::filesystem::path> extensions = web_extension_folder();
  if (extensions) {
    webkit_web_context_set_web_extensions_directory(context.get(), extensions->c_str());
  } else {
    TELVO_ERROR(log::kTargetRoot, "web süreci eklentisi bulunamadı");
  }

  const std::string scheme(kAppScheme);
  // Each context gets its own WeakShared, freed by free_weak_shared.
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), on_app_scheme_request,
                                         new WeakShared(app.shared()), free_weak_shared);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // No user data: the handlers find the view through the download.
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
  g_signal_connect_data(
      context.get(), "initialize-notification-permissions",
      G_CALLBACK(on_initialize_notification_permissions), new WeakShared(app.shared()),
      [](gpointer data, GClosure*) { free_weak_shared(data); }, GConnectFlags{});

  TELVO_DEBUG(log::kTargetRoot, "web bağlamı oluşturuldu",
              {"data", data_dir ? data_dir->string() : std::string("varsayılan")});
  // The raw pointer is taken before the move and stays valid while the map owns the context.
  WebKitWebContext* raw = context.get();
  shared.web_contexts.add(key, std::move(context));
  return raw;
}

void grant_notification_permission(const AppHandle& app, std::vector<std::string> origins) {
  AppShared& shared = *app.shared();
  // Stored first, so contexts created later hand out the same list from their signal handler.
  shared.notification_origins = std::move(origins);
  shared.web_contexts.for_each([&](WebKitWebContext* context) {
    initialize_notification_permissions(context, shared.notification_origins);
  });
}

}  // namespace telvo::shell
