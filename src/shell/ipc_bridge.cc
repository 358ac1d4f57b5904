#include "shell/ipc_bridge.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "log/log.h"
#include "shell/app_scheme.h"
#include "shell/app_shared.h"
#include "shell/glib_ptr.h"
#include "shell/grant_check.h"
#include "shell/webkit_ptr.h"
#include "shell/webview.h"
#include "shell/window_drag.h"

namespace telvo::shell {
namespace {

constexpr char kBridgeFailed[] = "the IPC bridge failed";
// The messages of the web-process extension (shell/web_process).
constexpr char kIpcMessage[] = "telvo-ipc";
constexpr char kIpcReply[] = "telvo-ipc-reply";
constexpr char kHelloMessage[] = "telvo-page-hello";
constexpr char kConfigMessage[] = "telvo-page-config";
constexpr char kExtensionFile[] = "telvo-web-extension.so";

}  // namespace

// --- the reply channel ----------------------------------------------------------

struct IpcReply::State {
  // The WebKit side of the call: the message to reply to. It may only be
  // used, and released, on the main thread.
  struct Channel {
    GObjectPtr<WebKitUserMessage> message;
  };

  State(std::weak_ptr<AppShared> app_shared, WebKitUserMessage* message)
      : app(std::move(app_shared)), main_thread(std::this_thread::get_id()) {
    channel.message = GObjectPtr<WebKitUserMessage>::ref(message);
  }
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::weak_ptr<AppShared> app;
  std::thread::id main_thread;
  std::atomic<bool> settled{false};
  // Taken by whoever settles first.
  Channel channel;
};

namespace {

struct Answer {
  bool resolved = false;
  // The value as JSON text, or the error text.
  std::string text;
};

// Main thread. The message is moved out first, so it is released here
// whatever happens to `channel` afterwards. A value goes to the page as JSON
// text, which the entry point parses.
void deliver(IpcReply::State::Channel& channel, const Answer& answer) {
  const GObjectPtr<WebKitUserMessage> message = std::move(channel.message);
  if (!message) return;
  // A GVariant text is UTF-8 without NUL; an error text may quote what a page
  // sent.
  std::string text = answer.text;
  std::replace(text.begin(), text.end(), '\0', ' ');
  GCharPtr valid(g_utf8_make_valid(text.c_str(), -1));
  webkit_user_message_send_reply(
      message.get(),
      webkit_user_message_new(kIpcReply, g_variant_new("(bs)", answer.resolved, valid.get())));
}

void settle(IpcReply::State& state, Answer answer) {
  if (state.settled.exchange(true)) return;
  auto channel = std::make_shared<IpcReply::State::Channel>(std::move(state.channel));
  if (std::this_thread::get_id() == state.main_thread) {
    deliver(*channel, answer);
    return;
  }
  bool posted = false;
  if (auto shared = state.app.lock()) {
    posted = AppHandle(std::move(shared)).post([channel, answer = std::move(answer)] {
      deliver(*channel, answer);
    });
  }
  if (!posted) {
    // The event loop has ended: the page is gone with it, and the WebKit
    // object must not be released off the main thread.
    static_cast<void>(channel->message.release());
  }
}

}  // namespace

IpcReply::State::~State() {
  if (!settled.load()) settle(*this, {false, std::string(kIpcUnanswered)});
}

void IpcReply::resolve(const nlohmann::json& value) const {
  settle(*state_, {true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void IpcReply::reject(std::string_view text) const { settle(*state_, {false, std::string(text)}); }

// --- calls -------------------------------------------------------------------------

namespace {

// What the message handler needs; freed with the handler.
struct BridgeLink {
  std::weak_ptr<AppShared> app;
};

void free_bridge_link(gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }

// The page's arguments, sent as JSON text; none when they are not.
std::optional<nlohmann::json> args_json(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

CallerOrigin caller_origin(std::string_view document_uri) {
  return is_app_page_url(document_uri) ? CallerOrigin::app_page()
                                       : CallerOrigin::remote(document_uri);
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
  // The document shown in the calling page's main frame when it called.
  std::string document_uri;
};

std::optional<Call> read_call(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ayss)"))) return std::nullopt;
  GVariantPtr name(g_variant_get_child_value(params, 0));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(name.get(), &size, 1));
  const char* args = nullptr;
  const char* uri = nullptr;
  g_variant_get(params, "(@ay&s&s)", nullptr, &args, &uri);
  return Call{std::string(bytes ? bytes : "", bytes ? size : 0), args, uri};
}

void handle_call(const BridgeLink& link, WebKitWebView* view, WebKitUserMessage* message,
                 const IpcReply& reply) {
  const std::optional<Call> call = read_call(message);
  if (!call) {
    reply.reject(kBridgeFailed);
    return;
  }
  const std::string refusal = "Command " + call->command + " not allowed by ACL";
  auto shared = link.app.lock();
  const std::optional<std::string> label = webview_label(view);
  if (!shared || !label) {
    reply.reject(refusal);
    return;
  }

  // 1. The grant check, by this view and the document that called.
  const GrantDecision decision =
      check_grant(shared->context, call->command, *label, caller_origin(call->document_uri));
  if (!decision.allowed()) {
    reply.reject(decision.refusal);
    return;
  }
  std::optional<nlohmann::json> args = args_json(call->args);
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

void answer_hello(WebKitWebView* view, WebKitUserMessage* message) {
  const std::string script = webview_initialization_script(view).value_or("");
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kConfigMessage, g_variant_new("(s)", script.c_str())));
}

void answer_call(const BridgeLink& link, WebKitWebView* view, WebKitUserMessage* message) {
  // Nothing may be thrown through GLib.
  std::optional<IpcReply> reply;
  bool failed = false;
  try {
    // Holds its own reference on the message until it is answered.
    reply.emplace(std::make_shared<IpcReply::State>(link.app, message));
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

gboolean on_user_message_received(WebKitWebView* view, WebKitUserMessage* message,
                                  gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kIpcMessage) == 0) {
    answer_call(*static_cast<BridgeLink*>(data), view, message);
    return TRUE;
  }
  if (g_strcmp0(name, kHelloMessage) == 0) {
    answer_hello(view, message);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void connect_ipc_bridge(const AppHandle& app, WebKitWebView* view) {
  g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_user_message_received),
                        new BridgeLink{app.shared()}, free_bridge_link,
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
