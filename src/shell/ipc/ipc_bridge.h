// The IPC bridge: pages call named commands of the shell with
//
//   window.__telvoIpc.invoke(cmd, args)   // a Promise
//
// The entry point is made by the shell's web-process extension
// (shell/web_process/web_extension.cc) in the main frame of every page of
// every view the shell makes; frames inside a page have none. A call reaches
// the view that shows the calling page as a WebKit user message holding the
// command name, the arguments as JSON text and the address of the document
// that owns the entry point (kept when the entry point was made, never the
// address a navigation is heading for; the origin of a document that
// inherits its origin, such as a window opened blank and written by its
// opener). For each call, on the main thread:
//
//   0. a call over the bridge's bounds (shell/web_process/protocol.h: a name
//      longer than the longest command, arguments over 1 MiB) is rejected
//      with the bound's short text before anything of it is copied; the
//      extension refuses such calls before they are sent, so only a web
//      process that broke its own rules gets here;
//   1. the grant check (shell/ipc/grant_check.h) with the receiving view's label
//      and that document: an app page when it is served by the app-page
//      scheme, else a remote page with its address; refused: "Command <cmd>
//      not allowed by ACL". The command name is compared whole, as bytes;
//   2. arguments that are not JSON text are rejected;
//      "plugin:window|start_dragging" moves the view's window with the
//      pointer (shell/views/window_drag.h) and answers null;
//   3. any other command goes to the application's invoke handler
//      (Builder::invoke_handler); a name it does not know is rejected with
//      "command <cmd> not found".
//
// So a call is judged by the view and document that make it: a popup is a
// view of its own with its own label, and a function of one page kept by
// another window (an opener holding a popup's entry point) stops working when
// its page is replaced. The extension also asks each new page's view for its
// initialisation script (WebViewSpec::initialization_script), which it runs
// at the start of every top-level document of that page, and for the origin
// its main frame keeps to (WebViewSpec::kept_origin).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::shell {

class AppHandle;

// The shell's own command for moving the window from a page's drag area.
inline constexpr std::string_view kStartDraggingCommand = "plugin:window|start_dragging";

// Answers the calls and the page-configuration requests of the view's pages.
// Main thread.
void connect_ipc_bridge(const AppHandle& app, WebKitWebView* view);

// The folder of the web-process extension, found beside the executable:
// web-extensions/ next to it, one folder up, or the installed
// ../lib/telvo-desktop/web-extensions. None when it is missing: pages then
// have no entry point and every command is out of their reach.
std::optional<std::filesystem::path> web_extension_folder();

}  // namespace telvo::shell
