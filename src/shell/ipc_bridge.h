// The IPC bridge: pages call named commands of the shell with
//
//   window.__telvoIpc.invoke(cmd, args)   // a Promise
//
// Every web view the shell makes carries it (shell/webview.cc). The page side
// is src/shell/ipc_bridge.app-page.js, run at the start of each top-level
// document; it posts {cmd, args, key} (args as JSON text) to a WebKit script
// message handler that answers with a reply (a value as JSON text, or an
// error text). For each call, on the main thread:
//
//   1. the key must be this run's bridge key, else the call is refused (the
//      handler is reachable from every frame of a page; only the top frame's
//      script knows the key);
//   2. the grant check (shell/grant_check.h) with the calling view's label
//      and its page: an app page when the view shows the app-page scheme,
//      else a remote page with its address; refused: "Command <cmd> not
//      allowed by ACL";
//   3. arguments that are not JSON text are rejected;
//      "plugin:window|start_dragging" moves the view's window with the
//      pointer (shell/window_drag.h) and answers null;
//   4. any other command goes to the application's invoke handler
//      (Builder::invoke_handler); a name it does not know is rejected with
//      "command <cmd> not found".
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace telvo::shell {

class AppHandle;

// The name under window.webkit.messageHandlers.
inline constexpr std::string_view kIpcHandlerName = "telvoIpc";
// The shell's own command for moving the window from a page's drag area.
inline constexpr std::string_view kStartDraggingCommand = "plugin:window|start_dragging";

// Adds the bridge's scripts to a view's content manager: the key script
// (generated, it differs per run) and then the page-side script, both for
// the top frame only, at document start. Call before any other script is
// added, so that later scripts find window.__telvoIpc.
void add_ipc_bridge_scripts(WebKitUserContentManager* content);

// Registers the message handler on the view's content manager and answers
// the view's calls. Main thread.
void connect_ipc_bridge(const AppHandle& app, WebKitWebView* view);

// The script that hands this run's key to the page-side script.
std::string ipc_key_script();

// The page-side script, exactly as embedded from ipc_bridge.app-page.js (its
// hash is in every app page's script-src).
std::string_view ipc_bridge_script();

}  // namespace telvo::shell
