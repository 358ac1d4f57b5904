// The shell's web-process extension: WebKit loads it into every web process
// of the shell's web contexts (shell/views/web_context.cc points them at its
// folder). It gives each page's main frame, and only the main frame, the IPC
// entry point window.__telvoIpc (ipc_entry.js) and the view's initialisation
// script, and sends every call to the page's own view as a user message:
//
//   "telvo-ipc" (ayss)      command name (bytes, as the page wrote it), the
//                           arguments as JSON text, and the address of the
//                           document that owns the entry point; a call over
//                           the bridge's bounds (protocol.h) is refused here
//                           and never sent
//     reply "telvo-ipc-reply" (bay)  resolved, then the value as JSON text or
//                                    the error text (UTF-8 bytes)
//   "telvo-page-hello" (x)  sent once per page when it is made, with the
//                           id of this web process (for the UI's log); the
//     reply "telvo-page-config" (sss) view answers with its initialisation
//                                    script ("" for none), the web origin
//                                    its main frame keeps to ("" for none)
//                                    and the web origin of the program's own
//                                    documents ("" for none), which copy and
//                                    paste from script and print as the
//                                    program's (document_guard.h); with the
//                                    last, the web process's end of a page
//                                    channel (protocol.h, page_channel.h)
//   "telvo-refused-load" (ss)  a main-frame load that leaves the kept origin
//                           was refused before its request was sent; the
//                           view judges the address (and hands it out), with
//                           the request's referrer ("" for none)
//   "telvo-ticket-end" (u)  a document's guard is done with its word
//                           (document_guard.h)
//
// The view a message arrives at is the view that shows the page, whatever
// other view opened it or holds a reference to its window, so the UI side
// judges every call by the right view. The document is the one that owns the
// entry point: its address is kept when the entry point is made, as the main
// frame's committed document, and never read again from the page, whose
// address moves to a navigation's target as soon as that navigation starts
// (and stays there when it ends without a new document: a 204, a stopped
// load, a download, a refused address). A document that inherits its origin
// (a window opened blank and written by its opener) is judged by that
// origin, read in a script world of the extension's own, which the page's
// scripts cannot reach. Frames inside a page get no entry point at all.
//
// The hello goes out before the page's first load asks the UI for its
// navigation decision, over the same connection, and the UI answers it at
// once: the configuration is in place before the page's first request and
// before any document it loads runs a script. Only a new window's first
// document, which its opener can reach before the answer is back, may be made
// without it: that document gets the script once the answer arrives. A page
// whose view has not answered (or has no script) gets the entry point alone.
// Each document gets the script once, however many times its window object
// is cleared or the answer comes (claim_document_run). In a view that names
// the program's own origin, only documents of that origin get it; a
// document's origin is read in the extension's own script world, so nothing
// the page sets on its window (an `origin` of its own) stands in for it.
//
// With a kept origin, every request of the page's main-frame document (the
// request whose address is the one the page is loading, and each redirect of
// it) to an "http" or "https" address of another origin is cancelled here,
// before it is sent, and reported to the view; the view still judges every
// response of its own, so nothing depends on this process alone.
//
// This library runs inside WebKit's web process: it links nothing of the
// program, keeps no C++ exception past a C callback and logs through GLib.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/web_process/document_guard.h"
#include "shell/web_process/document_rules.h"
#include "shell/web_process/ipc_entry_script.h"
#include "shell/web_process/page_channel.h"
#include "shell/web_process/protocol.h"
#include "shell/web_process/script_eval.h"

namespace {

using telvo::shell::web_process::calling_document_address;
using telvo::shell::web_process::kArgsTooLarge;
using telvo::shell::web_process::kBridgeFailed;
using telvo::shell::web_process::kCommandNameTooLong;
using telvo::shell::web_process::kConfigMessage;
using telvo::shell::web_process::kHelloMessage;
using telvo::shell::web_process::kIpcMessage;
using telvo::shell::web_process::kIpcReply;
using telvo::shell::web_process::kMaxArgsBytes;
using telvo::shell::web_process::kMaxCommandName;
using telvo::shell::web_process::kRefusedLoadAddress;
using telvo::shell::web_process::kRefusedLoadMessage;
using telvo::shell::web_process::leaves_kept_origin;

constexpr char kPageDataKey[] = "telvo-page";
constexpr char kEntrySourceUri[] = "telvo-ipc-entry";
constexpr char kPageScriptSourceUri[] = "telvo-page-script";
constexpr char kClaimRunSourceUri[] = "telvo-document-run";
// Run in the extension's own world: true when the window's document is not
// the one the last run was for, which it then becomes. A weak reference, so
// that a document left behind is not kept alive by it.
constexpr char kClaimRunScript[] =
    "(() => { const last = globalThis.lastRunDocument;"
    " if (last && last.deref() === document) return false;"
    " globalThis.lastRunDocument = new WeakRef(document); return true; })()";

// What the extension keeps on each page; freed with the page.
struct PageData {
  PageData() { g_weak_ref_init(&main_frame, nullptr); }
  ~PageData() { g_weak_ref_clear(&main_frame); }
  PageData(const PageData&) = delete;
  PageData& operator=(const PageData&) = delete;

  // The view's answer to the hello, once it is in.
  bool configured = false;
  std::string initialization_script;
  std::string kept_origin;
  std::string own_origin;
  // The main frame, as its latest document was made ...
  GWeakRef main_frame;
  // ... before the answer came.
  bool script_owed = false;
};

void free_page_data(gpointer data) { delete static_cast<PageData*>(data); }

PageData* page_data(WebKitWebPage* page) {
  return static_cast<PageData*>(g_object_get_data(G_OBJECT(page), kPageDataKey));
}

// The program's own origins, as the views of this process's pages have named
// them. A new window's first document may be made before its view has
// answered; it is a view of the same kind as its opener's, in the same
// process, so what those views named stands for its answer.
std::vector<std::string>& named_own_origins() {
  static std::vector<std::string> origins;
  return origins;
}

// Whether a document of the page is one of the program's own: by the own
// origin its view named, or, before the view has answered, by what the
// other views of this process named.
bool is_own_document(WebKitWebPage* page, const std::vector<std::string>& origins) {
  const PageData* data = page_data(page);
  if (data && data->configured) {
    if (data->own_origin.empty()) return false;
    return telvo::shell::web_process::own_document({data->own_origin}, origins);
  }
  return telvo::shell::web_process::own_document(named_own_origins(), origins);
}

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectDeleter<T>>;

// Evaluates `source` in `context`; an exception is reported and cleared.
Owned<JSCValue> evaluate(JSCContext* context, const std::string& source, const char* uri) {
  return Owned<JSCValue>(telvo::shell::web_process::evaluate_script(
      context, source.c_str(), static_cast<gssize>(source.size()), uri));
}

// The script world of the extension's own: the page's scripts share no
// object with it, so what they define or redefine is not seen there.
WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new_with_name("telvo-shell");
  return world;
}

// Whether the frame's document has not had the initialisation script yet;
// from this call on it counts as having had it. The document the last run
// belonged to is kept in the extension's own script world, where the page
// cannot set or clear it: a Window that a new window's first, empty document
// hands to its same-origin successor keeps the page's globals, but the
// successor is another document and gets its own run, and no global of the
// page's makes a document skip its run or have it twice.
bool claim_document_run(WebKitFrame* frame) {
  Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, own_world()));
  if (!context) return false;
  Owned<JSCValue> claimed(evaluate(context.get(), kClaimRunScript, kClaimRunSourceUri));
  return claimed && jsc_value_is_boolean(claimed.get()) && jsc_value_to_boolean(claimed.get());
}

void run_initialization_script(WebKitFrame* frame, const PageData& data) {
  if (data.initialization_script.empty()) return;
  // A view of the program's own documents gives the script to them alone.
  if (!data.own_origin.empty() &&
      !telvo::shell::web_process::of_origin(
          data.own_origin, telvo::shell::web_process::document_origin(frame, own_world()))) {
    return;
  }
  if (!claim_document_run(frame)) return;
  telvo::shell::web_process::run_page_script(frame, data.initialization_script.c_str(),
                                             static_cast<gssize>(data.initialization_script.size()),
                                             kPageScriptSourceUri);
}

// --- configuration ---------------------------------------------------------------

void on_hello_reply(GObject* source, GAsyncResult* result, gpointer) {
  WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
  GError* error = nullptr;
  Owned<WebKitUserMessage> reply(webkit_web_page_send_message_to_view_finish(page, result, &error));
  if (!reply) {
    g_clear_error(&error);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply.get());
  PageData* data = page_data(page);
  if (!data || g_strcmp0(webkit_user_message_get_name(reply.get()), kConfigMessage) != 0 ||
      !params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) {
    return;
  }
  const char* script = nullptr;
  const char* kept_origin = nullptr;
  const char* own_origin = nullptr;
  g_variant_get(params, "(&s&s&s)", &script, &kept_origin, &own_origin);
  data->configured = true;
  data->initialization_script = script;
  data->kept_origin = kept_origin;
  data->own_origin = own_origin;
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply.get());
  if (fds && !data->own_origin.empty() && g_unix_fd_list_get_length(fds) == 1) {
    const int channel = g_unix_fd_list_get(fds, 0, nullptr);
    if (channel >= 0) telvo::shell::web_process::take_page_channel(channel);
  }
  std::vector<std::string>& named = named_own_origins();
  if (!data->own_origin.empty() &&
      std::find(named.begin(), named.end(), data->own_origin) == named.end()) {
    named.push_back(data->own_origin);
  }
  // The main frame's document of the moment is the one that was owed it: a
  // later document would have been made with the answer in place.
  if (std::exchange(data->script_owed, false)) {
    Owned<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&data->main_frame)));
    if (frame) run_initialization_script(frame.get(), *data);
  }
}

// --- calls -----------------------------------------------------------------------------

// The page and main frame a native entry point belongs to, and the address
// of the document it was made for; freed with the function.
struct EntryData {
  EntryData(WebKitWebPage* page, WebKitFrame* frame)
      : document_uri(webkit_frame_get_uri(frame) ? webkit_frame_get_uri(frame) : "") {
    g_weak_ref_init(&page_ref, page);
    g_weak_ref_init(&frame_ref, frame);
  }
  ~EntryData() {
    g_weak_ref_clear(&page_ref);
    g_weak_ref_clear(&frame_ref);
  }
  EntryData(const EntryData&) = delete;
  EntryData& operator=(const EntryData&) = delete;

  GWeakRef page_ref;
  GWeakRef frame_ref;
  // The address of the frame's document when the entry point was made.
  const std::string document_uri;
};

void free_entry_data(gpointer data) { delete static_cast<EntryData*>(data); }

// The promise's two functions, kept until the view answers.
struct PendingCall {
  Owned<JSCValue> resolve;
  Owned<JSCValue> reject;
};

void call_with(JSCValue* function, JSCValue* value) {
  Owned<JSCValue> ignored(jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

// Rejects with the text, as it came: an error text may hold any character.
void settle_error(const PendingCall& call, GBytes* text) {
  Owned<JSCValue> value(
      jsc_value_new_string_from_bytes(jsc_value_get_context(call.reject.get()), text));
  call_with(call.reject.get(), value.get());
}

void settle_error(const PendingCall& call, const char* text) {
  GBytes* bytes = g_bytes_new(text, std::strlen(text));
  settle_error(call, bytes);
  g_bytes_unref(bytes);
}

// Resolves with the value of the answer's JSON text, parsed here with the
// engine's own parser (a page cannot replace it); text that does not parse
// rejects.
void settle_value(const PendingCall& call, GBytes* text) {
  JSCContext* context = jsc_value_get_context(call.resolve.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text, &size));
  const std::string json(data ? data : "", data ? size : 0);
  Owned<JSCValue> value(jsc_value_new_from_json(context, json.c_str()));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    const std::string message = jsc_exception_get_message(exception);
    jsc_context_clear_exception(context);
    settle_error(call, message.c_str());
    return;
  }
  if (!value) {
    settle_error(call, kBridgeFailed);
    return;
  }
  call_with(call.resolve.get(), value.get());
}

void on_ipc_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(user_data));
  GError* error = nullptr;
  Owned<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  if (!reply) {
    settle_error(*call, error ? error->message : kBridgeFailed);
    g_clear_error(&error);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply.get());
  if (g_strcmp0(webkit_user_message_get_name(reply.get()), kIpcReply) != 0 || !params ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE("(bay)"))) {
    settle_error(*call, kBridgeFailed);
    return;
  }
  gboolean resolved = FALSE;
  GVariant* text = nullptr;
  g_variant_get(params, "(b@ay)", &resolved, &text);
  GBytes* bytes = g_variant_get_data_as_bytes(text);
  if (resolved) {
    settle_value(*call, bytes);
  } else {
    settle_error(*call, bytes);
  }
  g_bytes_unref(bytes);
  g_variant_unref(text);
}

// The origin of the document the entry point's frame shows, as its engine
// serialises it ("null" for an opaque one); "" when it cannot be read. Read
// in the extension's own script world. Called while the entry point's own
// document is the one shown (the script half checks that before it posts).
std::string entry_document_origin(EntryData& entry) {
  Owned<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&entry.frame_ref)));
  return frame ? telvo::shell::web_process::document_origin(frame.get(), own_world()) : "";
}

// post(cmd, argsText, resolve, reject): the entry point's native half. The
// script half has checked that its document is still the one shown, and
// hands over the JSON text of the arguments, which holds no NUL.
void native_post(JSCValue* command, const char* args, JSCValue* resolve, JSCValue* reject,
                 gpointer user_data) {
  auto* entry = static_cast<EntryData*>(user_data);
  auto call = std::make_unique<PendingCall>();
  call->resolve.reset(JSC_VALUE(g_object_ref(resolve)));
  call->reject.reset(JSC_VALUE(g_object_ref(reject)));
  Owned<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&entry->page_ref)));
  if (!page || !args || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject) ||
      !jsc_value_is_string(command)) {
    if (jsc_value_is_function(reject)) settle_error(*call, kBridgeFailed);
    return;
  }
  // Nothing over the bridge's bounds is sent (the script half has refused
  // what its lengths already show to be over them).
  if (std::strlen(args) > kMaxArgsBytes) {
    settle_error(*call, kArgsTooLarge);
    return;
  }
  // The name as bytes: a NUL inside it stays part of the name.
  GBytes* name = jsc_value_to_string_as_bytes(command);
  if (g_bytes_get_size(name) > kMaxCommandName) {
    g_bytes_unref(name);
    settle_error(*call, kCommandNameTooLong);
    return;
  }
  const std::string document =
      calling_document_address(entry->document_uri, [&] { return entry_document_origin(*entry); });
  GVariant* params =
      g_variant_new("(@ayss)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, name, TRUE),
                    g_utf8_validate(args, -1, nullptr) ? args : "",
                    g_utf8_validate(document.c_str(), -1, nullptr) ? document.c_str() : "");
  g_bytes_unref(name);
  webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(kIpcMessage, params),
                                       nullptr, on_ipc_reply, call.release());
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  Owned<JSCContext> context(webkit_frame_get_js_context(frame));
  if (!context) return;

  Owned<JSCValue> make_entry(evaluate(context.get(), kIpcEntryScript, kEntrySourceUri));
  if (!make_entry || !jsc_value_is_function(make_entry.get())) return;
  // The frame has committed this document: its address is the document's.
  Owned<JSCValue> post(jsc_value_new_function(
      context.get(), nullptr, G_CALLBACK(native_post), new EntryData(page, frame), free_entry_data,
      G_TYPE_NONE, 4, JSC_TYPE_VALUE, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  Owned<JSCValue> ignored(jsc_value_function_call(
      make_entry.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_UINT, guint{kMaxCommandName},
      G_TYPE_STRING, kCommandNameTooLong, G_TYPE_UINT, guint{kMaxArgsBytes}, G_TYPE_STRING,
      kArgsTooLarge, G_TYPE_NONE));
  if (jsc_context_get_exception(context.get())) jsc_context_clear_exception(context.get());

  PageData* data = page_data(page);
  if (!data) return;
  g_weak_ref_set(&data->main_frame, frame);
  data->script_owed = !data->configured;
  if (data->configured) run_initialization_script(frame, *data);
}

// --- loads -----------------------------------------------------------------------------

// Whether the request is one of the main frame's document: its address is
// the one the page is loading, or it follows a redirect of that one.
bool main_document_request(WebKitWebPage* page, const char* uri,
                           WebKitURIResponse* redirected_response) {
  const char* loading = webkit_web_page_get_uri(page);
  if (!loading || !uri) return false;
  if (g_strcmp0(uri, loading) == 0) return true;
  return redirected_response &&
         g_strcmp0(webkit_uri_response_get_uri(redirected_response), loading) == 0;
}

// "send-request": a main-frame load that leaves the kept origin is refused
// before its request is sent, and the view is told the address. The request
// is sent on to an address that fails at once (protocol.h): a request
// cancelled here would leave the page an empty document.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  const PageData* data = page_data(page);
  const char* requested = webkit_uri_request_get_uri(request);
  if (!data || !leaves_kept_origin(data->kept_origin, requested) ||
      !main_document_request(page, requested, redirected_response)) {
    return FALSE;
  }
  const std::string uri = requested;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const std::string initiator = referrer && g_utf8_validate(referrer, -1, nullptr) ? referrer : "";
  webkit_uri_request_set_uri(request, kRefusedLoadAddress);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kRefusedLoadMessage,
                              g_variant_new("(ss)", uri.c_str(), initiator.c_str())),
      nullptr, nullptr, nullptr);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), kPageDataKey, new PageData, free_page_data);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  GVariant* hello = g_variant_new("(x)", static_cast<gint64>(getpid()));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kHelloMessage, hello), nullptr,
                                       on_hello_reply, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // First: the guard is in place before any other script runs in a document.
  telvo::shell::web_process::guard_documents(own_world(), is_own_document);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
