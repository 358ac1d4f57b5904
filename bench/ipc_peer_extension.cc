// The web-process side of the IPC benchmark's extension peer
// (bench/ipc_peer.cc --channel=extension): defines
//
//   window.__telvoIpc.invoke(cmd, args)   // a Promise
//
// in main frames only, and sends each call to the page's own view as a WebKit
// user message (webkit_web_page_send_message_to_view). The reply carries
// (resolved, text): the value as JSON text, or the error text. As little as
// the channel allows, so that the benchmark sees the channel's own cost.

#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "bench/ipc_peer_channel.h"
#include "shell/core/glib_ptr.h"

namespace {

using telvo::shell::ErrorPtr;
using telvo::shell::GObjectPtr;

// The extension lives as long as the web process.
WebKitWebExtension* the_extension = nullptr;

// The JavaScript half: takes the native sender and defines the entry point.
// A JSON.stringify that throws (a cycle, a BigInt) rejects the promise, as
// the executor's exception does.
constexpr char kEntryScript[] = R"js(
(function (send) {
  'use strict';
  const stringify = JSON.stringify;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const text = stringify(args === undefined ? {} : args);
      send(String(cmd), text === undefined ? 'null' : text, resolve, reject);
    });
  }
  Object.defineProperty(window, '__telvoIpc', {
    value: Object.freeze({invoke: invoke}),
    configurable: true,
    enumerable: false,
    writable: false,
  });
})
)js";

// One call waiting for its reply: the promise's two functions.
struct PendingCall {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

void settle(const PendingCall& call, bool resolved, const char* text) {
  JSCContext* context = jsc_value_get_context(call.resolve.get());
  auto argument = GObjectPtr<JSCValue>::adopt(resolved ? jsc_value_new_from_json(context, text)
                                                       : jsc_value_new_string(context, text));
  JSCValue* function = resolved ? call.resolve.get() : call.reject.get();
  // The function's result (undefined) is dropped at once.
  GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(function, JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  ErrorPtr error;
  auto reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  if (!reply) {
    settle(*call, false, error ? error.get()->message : "no reply");
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(telvo::bench::kReplyFormat))) {
    settle(*call, false, "malformed reply");
    return;
  }
  gboolean resolved = FALSE;
  const char* text = nullptr;
  g_variant_get(parameters, "(b&s)", &resolved, &text);
  settle(*call, resolved, text);
}

// The native sender behind invoke; `data` is the page id.
void send_call(const char* command, const char* args, JSCValue* resolve, JSCValue* reject,
               gpointer data) {
  auto* call =
      new PendingCall{GObjectPtr<JSCValue>::ref(resolve), GObjectPtr<JSCValue>::ref(reject)};
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, GPOINTER_TO_SIZE(data));
  if (page == nullptr) {
    settle(*call, false, "page gone");
    delete call;
    return;
  }
  // A floating message: the page takes it over.
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(telvo::bench::kInvokeMessage,
                              g_variant_new(telvo::bench::kCallFormat, command, args)),
      nullptr, on_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto context =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto define = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), kEntryScript, -1));
  auto sender = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      context.get(), nullptr, G_CALLBACK(send_call),
      GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))), nullptr, G_TYPE_NONE, 4,
      G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(define.get(), JSC_TYPE_VALUE, sender.get(), G_TYPE_NONE));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  the_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
