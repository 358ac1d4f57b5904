#include "shell/ipc/ipc_bridge.h"

#include <gio/gunixfdlist.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/result.h"
#include "log/log.h"
#include "shell/core/app_shared.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/webkit_ptr.h"
#include "shell/ipc/grant_check.h"
#include "shell/views/app_scheme.h"
#include "shell/views/page_channel.h"
#include "shell/views/webview.h"
#include "shell/views/window_drag.h"
#include "shell/web_process/protocol.h"

namespace telvo::shell {
namespace {

using web_process::kArgsTooLarge;
using web_process::kBridgeFailed;
using web_process::kCommandNameTooLong;
using web_process::kConfigMessage;
using web_process::kHelloMessage;
using web_process::kIpcMessage;
using web_process::kIpcReply;
using web_process::kMaxArgsBytes;
using web_process::kMaxCommandName;

constexpr char kExtensionFile[] = "telvo-web-extension.so";

// --- the reply channel ----------------------------------------------------------

// The answer to one call's message, sent on the main thread. A value goes to
// the page as JSON text, which the entry point parses; the text travels as
// bytes, as an error text may quote a name with a NUL in it.
void send_answer(WebKitUserMessage* message, bool resolved, const std::string& text) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kIpcReply, g_variant_new("(b@ay)", resolved, bytes)));
}

// The reply of a call that arrived as `message`: answered from any thread,
// sent on the main thread.
IpcReply reply_to(std::weak_ptr<AppShared> app, WebKitUserMessage* message) {
  // The WebKit object may only be used, and released, on the main thread.
  auto held =
      std::make_shared<GObjectPtr<WebKitUserMessage>>(GObjectPtr<WebKitUserMessage>::ref(message));
  return IpcReply([app = std::move(app), held, main_thread = std::this_thread::get_id()](
                      bool resolved, std::string text) {
    if (std::this_thread::get_id() == main_thread) {
      send_answer(held->get(), resolved, text);
      held->reset();
      return;
    }
    bool posted = false;
    if (auto shared = app.lock()) {
      posted = AppHandle(std::move(shared)).post([held, resolved, text = std::move(text)] {
        send_answer(held->get(), resolved, text);
        held->reset();
      });
    }
    // The event loop has ended: the page is gone with it, and the message
    // must not be released off the main thread.
    if (!posted) static_cast<void>(held->release());
  });
}

// --- calls -------------------------------------------------------------------------

// What the message handler of one view needs; freed with the handler. Main
// thread only.
struct BridgeLink {
  std::weak_ptr<AppShared> app;
  // The calling document's origin, parsed once per document address: a page
  // that calls often calls from the same document.
  std::string document_uri;
  std::optional<CallerOrigin> origin;
};

void free_bridge_link(gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }

// The page's arguments, sent as JSON text; none when they are not.
std::optional<nlohmann::ordered_json> args_json(std::string_view text) {
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

const CallerOrigin& caller_origin(BridgeLink& link, const std::string& document_uri) {
  if (!link.origin || link.document_uri != document_uri) {
    link.origin = is_app_page_url(document_uri) ? CallerOrigin::app_page()
                                                : CallerOrigin::remote(document_uri);
    link.document_uri = document_uri;
  }
  return *link.origin;
}

void start_drag_of(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (toplevel && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel)) {
    start_window_drag(GTK_WINDOW(toplevel));
  }
}

// One call as the extension sends it.
struct Call {
  // Whole, as bytes: a NUL inside stays part of the name.
  std::string command;
  std::string args;
  // The document that owns the entry point the call came through (its
  // origin, for a document that inherits one).
  std::string document_uri;
};

// The call the message carries; a message of another form fails with the
// bridge's text, and a call over the bridge's bounds (protocol.h) with the
// bound's text, before anything of it is copied.
Result<Call> read_call(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ayss)"))) {
    return fail(kBridgeFailed);
  }
  GVariantPtr name(g_variant_get_child_value(params, 0));
  GVariantPtr args(g_variant_get_child_value(params, 1));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(name.get(), &size, 1));
  if (size > kMaxCommandName) return fail(kCommandNameTooLong);
  gsize args_size = 0;
  const char* args_text = g_variant_get_string(args.get(), &args_size);
  if (args_size > kMaxArgsBytes) return fail(kArgsTooLarge);
  const char* uri = nullptr;
  g_variant_get_child(params, 2, "&s", &uri);
  return Call{std::string(bytes ? bytes : "", bytes ? size : 0), std::string(args_text, args_size),
              uri};
}

void handle_call(BridgeLink& link, WebKitWebView* view, WebKitUserMessage* message,
                 const IpcReply& reply) {
  const Result<Call> call = read_call(message);
  if (!call) {
    reply.reject(call.error());
    return;
  }
  auto shared = link.app.lock();
  const std::optional<std::string> label = webview_label(view);
  if (!shared || !label) {
    reply.reject("Command " + call->command + " not allowed by ACL");
    return;
  }

  // 1. The grant check, by this view and the document that called.
  const GrantDecision decision =
      check_grant(shared->context, call->command, *label, caller_origin(link, call->document_uri));
  if (!decision.allowed()) {
    reply.reject(decision.refusal);
    return;
  }
  std::optional<nlohmann::ordered_json> args = args_json(call->args);
  if (!args) {
    reply.reject("invalid args for command `" + call->command + "`: not JSON text");
    return;
  }

  // 2. The shell's own command.
  if (call->command == kStartDraggingCommand) {
    start_drag_of(view);
    reply.resolve(nullptr);
    return;
  }

  // 3. The application's commands.
  const InvokeHandler& handler = shared->invoke_handler;
  IpcRequest request{call->command, std::move(*args), *label, reply};
  if (!handler || !handler(AppHandle(shared), request)) {
    reply.reject("command " + call->command + " not found");
  }
}

void answer_hello(const BridgeLink& link, WebKitWebView* view, WebKitUserMessage* message) {
  // The page names the web process it lives in: only logged and kept for the
  // log, never trusted for a decision.
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(x)"))) {
    gint64 process_id = 0;
    g_variant_get(params, "(x)", &process_id);
    note_webview_web_process(view, process_id);
  }
  const std::string script = webview_initialization_script(view).value_or("");
  const std::string kept_origin = webview_kept_origin(view);
  const std::string own_origin = webview_own_origin(view);
  GVariant* config =
      g_variant_new("(sss)", script.c_str(), kept_origin.c_str(), own_origin.c_str());
  // The documents' guards ask the view through a page channel (only the
  // views of the program's own documents have any to ask for).
  const int channel = own_origin.empty() ? -1 : open_page_channel(link.app);
  if (channel < 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(kConfigMessage, config));
    return;
  }
  auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&channel, 1));
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kConfigMessage, config, fds.get()));
}

void answer_call(BridgeLink& link, WebKitWebView* view, WebKitUserMessage* message) {
  // Nothing may be thrown through GLib.
  std::optional<IpcReply> reply;
  bool failed = false;
  try {
    // Holds its own reference on the message until it is answered.
    reply.emplace(reply_to(link.app, message));
    handle_call(link, view, message, *reply);
  } catch (const std::exception& error) {
    failed = true;
    TELVO_ERROR(log::kTargetCommands, "IPC çağrısı işlenemedi", {"error", error.what()});
  } catch (...) {
    failed = true;
    TELVO_ERROR(log::kTargetCommands, "IPC çağrısı işlenemedi", {"error", "bilinmeyen"});
  }
  if (failed && reply) {
    try {
      reply->reject(kBridgeFailed);  // ignored when the call was answered before it failed
    } catch (...) {
    }
  }
}

gboolean on_user_message_received(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kIpcMessage) == 0) {
    answer_call(*static_cast<BridgeLink*>(data), view, message);
    return TRUE;
  }
  if (g_strcmp0(name, kHelloMessage) == 0) {
    answer_hello(*static_cast<BridgeLink*>(data), view, message);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void connect_ipc_bridge(const AppHandle& app, WebKitWebView* view) {
  g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_user_message_received),
                        new BridgeLink{app.shared(), {}, {}}, free_bridge_link,
                        static_cast<GConnectFlags>(0));
}

std::optional<std::filesystem::path> web_extension_folder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path here = executable.parent_path();
  for (const std::filesystem::path& folder :
       {here / "web-extensions", here.parent_path() / "web-extensions",
        here.parent_path() / "lib" / "telvo-desktop" / "web-extensions"}) {
    if (std::filesystem::is_regular_file(folder / kExtensionFile, error)) return folder;
  }
  return std::nullopt;
}

}  // namespace telvo::shell
