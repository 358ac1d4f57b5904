#include "shell/ipc_bridge.h"

#include <sodium.h>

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
#include "manifest/app_context.h"
#include "shell/app_scheme.h"
#include "shell/app_shared.h"
#include "shell/glib_ptr.h"
#include "shell/grant_check.h"
#include "shell/webkit_ptr.h"
#include "shell/webview.h"
#include "shell/window_drag.h"

namespace telvo::shell {
namespace {

constexpr std::size_t kKeyBytes = 16;  // 128 bits
constexpr char kKeyProperty[] = "__telvoIpcKey";
constexpr char kBridgeFailed[] = "the IPC bridge failed";

// This run's bridge key, as lower-case hexadecimal text.
const std::string& bridge_key() {
  static const std::string key = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
    unsigned char bytes[kKeyBytes];
    randombytes_buf(bytes, sizeof bytes);
    char hex[kKeyBytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex);
  }();
  return key;
}

bool is_bridge_key(std::string_view text) {
  const std::string& key = bridge_key();
  return text.size() == key.size() && sodium_memcmp(text.data(), key.data(), key.size()) == 0;
}

}  // namespace

// --- the reply channel ----------------------------------------------------------

struct IpcReply::State {
  // The WebKit side of the call. Its objects may only be used, and released,
  // on the main thread.
  struct Channel {
    WebKitScriptMessageReplyPtr reply;
    // The context of the received message, in which the answer is made.
    GObjectPtr<JSCContext> js;
  };

  State(std::weak_ptr<AppShared> app_shared, WebKitScriptMessageReply* message_reply,
        JSCContext* context)
      : app(std::move(app_shared)), main_thread(std::this_thread::get_id()) {
    channel.reply.reset(webkit_script_message_reply_ref(message_reply));
    channel.js = GObjectPtr<JSCContext>::ref(context);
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

// Main thread. The WebKit objects are moved out first, so they are released
// here whatever happens to `channel` afterwards. A value goes to the page as
// JSON text, which the page-side script parses.
void deliver(IpcReply::State::Channel& channel, const Answer& answer) {
  const WebKitScriptMessageReplyPtr reply = std::move(channel.reply);
  const GObjectPtr<JSCContext> js = std::move(channel.js);
  if (!reply) return;
  if (!answer.resolved) {
    webkit_script_message_reply_return_error_message(reply.get(), answer.text.c_str());
    return;
  }
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(js.get(), answer.text.c_str()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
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
    // objects must not be released off the main thread.
    static_cast<void>(channel->reply.release());
    static_cast<void>(channel->js.release());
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

// --- scripts ---------------------------------------------------------------------

std::string ipc_key_script() {
  return std::string("Object.defineProperty(window, '") + kKeyProperty + "', {value: '" +
         bridge_key() + "', configurable: true});";
}

std::string_view ipc_bridge_script() { return manifest::embedded_blob("ipc_bridge"); }

void add_ipc_bridge_scripts(WebKitUserContentManager* content) {
  const std::string key_script = ipc_key_script();
  const std::string bridge_script(ipc_bridge_script());
  for (const std::string* source : {&key_script, &bridge_script}) {
    WebKitUserScriptPtr script(
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }
}

// --- calls -------------------------------------------------------------------------

namespace {

// What the message handler needs of its view; freed with the handler.
struct BridgeLink {
  BridgeLink(std::weak_ptr<AppShared> app_shared, WebKitWebView* view)
      : app(std::move(app_shared)) {
    g_weak_ref_init(&view_ref, view);
  }
  ~BridgeLink() { g_weak_ref_clear(&view_ref); }
  BridgeLink(const BridgeLink&) = delete;
  BridgeLink& operator=(const BridgeLink&) = delete;

  std::weak_ptr<AppShared> app;
  GWeakRef view_ref;
};

void free_bridge_link(gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }

GObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

std::optional<std::string> string_value(const GObjectPtr<JSCValue>& value) {
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  return GCharPtr(jsc_value_to_string(value.get())).str();
}

// The page's arguments, sent as JSON text; none when they are not.
std::optional<nlohmann::json> args_json(const GObjectPtr<JSCValue>& args) {
  const std::optional<std::string> text = string_value(args);
  if (!text) return std::nullopt;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

CallerOrigin caller_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view address = uri ? uri : "";
  return is_app_page_url(address) ? CallerOrigin::app_page() : CallerOrigin::remote(address);
}

void start_drag_of(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (toplevel && gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel)) {
    start_window_drag(GTK_WINDOW(toplevel));
  }
}

void handle_call(BridgeLink& link, JSCValue* message, const IpcReply& reply) {
  const std::optional<std::string> command = string_value(property(message, "cmd"));
  const std::string refusal = "Command " + command.value_or("") + " not allowed by ACL";
  // 1. Only the top frame's script knows the key.
  const std::optional<std::string> key = string_value(property(message, "key"));
  if (!key || !is_bridge_key(*key)) {
    TELVO_DEBUG(log::kTargetCommands, "anahtarı geçersiz IPC çağrısı reddedildi");
    reply.reject(refusal);
    return;
  }
  auto shared = link.app.lock();
  auto view =
      GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&link.view_ref)));
  const std::optional<std::string> label = view ? webview_label(view.get()) : std::nullopt;
  if (!shared || !label) {
    reply.reject(refusal);
    return;
  }
  if (!command) {
    reply.reject("invalid IPC call: the command name must be a string");
    return;
  }

  // 2. The grant check.
  const GrantDecision decision =
      check_grant(shared->context, *command, *label, caller_origin(view.get()));
  if (!decision.allowed()) {
    reply.reject(decision.refusal);
    return;
  }
  std::optional<nlohmann::json> args = args_json(property(message, "args"));
  if (!args) {
    reply.reject("invalid args for command `" + *command + "`: not JSON text");
    return;
  }

  // 3. The shell's own command.
  if (*command == kStartDraggingCommand) {
    start_drag_of(view.get());
    reply.resolve(nullptr);
    return;
  }

  // 4. The application's commands.
  const InvokeHandler& handler = shared->invoke_handler;
  IpcRequest request{*command, std::move(*args), *label, reply};
  if (!handler || !handler(AppHandle(shared), request)) {
    reply.reject("command " + *command + " not found");
  }
}

gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* message,
                                               WebKitScriptMessageReply* message_reply,
                                               gpointer data) {
  auto& link = *static_cast<BridgeLink*>(data);
  // Nothing may be thrown through GLib.
  std::optional<IpcReply> reply;
  bool failed = false;
  try {
    // Holds its own reference on the WebKit reply until it is settled.
    reply.emplace(
        std::make_shared<IpcReply::State>(link.app, message_reply, jsc_value_get_context(message)));
    handle_call(link, message, *reply);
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
  return TRUE;
}

}  // namespace

void connect_ipc_bridge(const AppHandle& app, WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string name(kIpcHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(),
                                                                              nullptr)) {
    TELVO_ERROR(log::kTargetRoot, "IPC köprüsü kurulamadı");
    return;
  }
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message_with_reply_received),
                        new BridgeLink(app.shared(), view), free_bridge_link,
                        static_cast<GConnectFlags>(0));
}

}  // namespace telvo::shell
