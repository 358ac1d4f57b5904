// The peers of the IPC benchmark: a bare WebKitGTK program that gives its
// page the same entry point as telvo-desktop,
//
//   window.__telvoIpc.invoke(cmd, args)   // a Promise
//
// and answers every call at once with null, so that the benchmark sees what
// the WebKit channel alone costs. One 1280x820 window, one web view, the
// address from the command line. Two channels:
//
//   --channel=extension       a web-process extension (bench/ipc_peer_extension.cc,
//                             loaded from --extension-dir) defines invoke in
//                             the main frame and sends each call to its view
//                             as a WebKit user message; the view's
//                             "user-message-received" replies.
//   --channel=script-message  a user script defines invoke over a script
//                             message handler with reply
//                             (webkit_user_content_manager_register_script_message_handler_with_reply).
//
//   ipc_peer --channel=extension --extension-dir=DIR URL
//   ipc_peer --channel=script-message URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/ipc_peer_channel.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/webkit_ptr.h"

namespace {

using telvo::shell::GObjectPtr;
using telvo::shell::WebKitUserScriptPtr;

constexpr char kHandlerName[] = "benchIpc";

// The page side of the script-message channel, run at the start of the top
// frame's documents: the same invoke as the extension's, over postMessage.
constexpr char kScriptMessageEntry[] = R"js(
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.benchIpc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const text = stringify(args === undefined ? {} : args);
      post({cmd: String(cmd), args: text === undefined ? 'null' : text}).then(
          function (answer) { resolve(parse(answer)); },
          function (error) { reject(String(error)); });
    });
  }
  Object.defineProperty(window, '__telvoIpc', {
    value: Object.freeze({invoke: invoke}),
    configurable: true,
    enumerable: false,
    writable: false,
  });
})();
)js";

gboolean on_user_message_received(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), telvo::bench::kInvokeMessage) != 0) {
    return FALSE;
  }
  // A floating reply: send_reply takes it over.
  webkit_user_message_send_reply(
      message, webkit_user_message_new(telvo::bench::kInvokeMessage,
                                       g_variant_new(telvo::bench::kReplyFormat, TRUE, "null")));
  return TRUE;
}

gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* message,
                                               WebKitScriptMessageReply* reply, gpointer) {
  auto answer =
      GObjectPtr<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(message), "null"));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s --channel=extension --extension-dir=DIR URL\n"
               "       %s --channel=script-message URL\n",
               program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string_view channel;
  const char* extension_dir = nullptr;
  const char* address = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--channel=")) {
      channel = arg.substr(std::strlen("--channel="));
    } else if (arg.starts_with("--extension-dir=")) {
      extension_dir = argv[i] + std::strlen("--extension-dir=");
    } else if (!arg.starts_with("--") && address == nullptr) {
      address = argv[i];
    } else {
      return usage(argv[0]);
    }
  }
  const bool extension = channel == "extension";
  if (address == nullptr || !(extension || channel == "script-message") ||
      (extension && extension_dir == nullptr)) {
    return usage(argv[0]);
  }

  // Before the first web process starts: it loads the extension at its start.
  if (extension) {
    webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(),
                                                    extension_dir);
  }

  // Both widgets belong to GTK: the toplevel to its list of windows, the web
  // view to the window it is added to.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* web_view = webkit_web_view_new();
  if (extension) {
    g_signal_connect(web_view, "user-message-received", G_CALLBACK(on_user_message_received),
                     nullptr);
  } else {
    WebKitUserContentManager* content =
        webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(web_view));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_script_message_with_reply_received), nullptr);
    WebKitUserScriptPtr script(
        webkit_user_script_new(kScriptMessageEntry, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }
  gtk_container_add(GTK_CONTAINER(window), web_view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), address);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
