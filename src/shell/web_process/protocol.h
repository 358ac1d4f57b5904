// The messages between the shell's web-process extension (web_extension.cc)
// and the UI process (shell/ipc/ipc_bridge.cc, shell/views/webview.cc). Both sides take
// them from here; web_extension.cc describes their parameters.
#pragma once

#include <cstddef>

#include "manifest/command_names.h"

namespace telvo::shell::web_process {

// A call: (ayss) command name as bytes, arguments as JSON text, the address
// of the document that owns the entry point the call came through.
inline constexpr char kIpcMessage[] = "telvo-ipc";
// Its answer: (bay) resolved, then the value as JSON text or the error text.
inline constexpr char kIpcReply[] = "telvo-ipc-reply";
// A new page asks its view for its configuration, (x) with the id of the web
// process it lives in ...
inline constexpr char kHelloMessage[] = "telvo-page-hello";
// ... which answers (sss): the initialisation script ("" for none), the web
// origin its main frame keeps to and the web origin of the program's own
// documents (document_rules.h; "" for none).
inline constexpr char kConfigMessage[] = "telvo-page-config";
// (s) The page refused a load of its main frame that leaves the kept origin
// before the load's request was sent; the address, for the view to judge
// (and hand out). No answer.
inline constexpr char kRefusedLoadMessage[] = "telvo-refused-load";
// What such a load's request is turned into: an address of no scheme WebKit
// knows, so that the load fails at once without reaching any server and the
// page keeps its document (a request cancelled outright would end in an
// empty document). The view keeps its page when the load fails.
inline constexpr char kRefusedLoadAddress[] = "telvo-refused-load:";
// The text a call fails with when the bridge cannot carry it.
inline constexpr char kBridgeFailed[] = "the IPC bridge failed";

// What a call may carry. A command name longer than the longest command the
// program has names none of them. The arguments of the largest call a page
// makes (a page report with the page's title and address, a notification,
// an address to open) are a few kilobytes; dropped files and clipboard
// images travel in the answers, their calls carry no arguments. 1 MiB of
// argument JSON is far above any of them. Both sides refuse a call over a
// bound with the texts below, which do not quote it: the extension before
// the call is sent, the UI before it copies or reads anything of it.
inline constexpr std::size_t kMaxCommandName = manifest::kLongestCommandName;
inline constexpr std::size_t kMaxArgsBytes = 1024 * 1024;
inline constexpr char kCommandNameTooLong[] = "IPC call refused: the command name is too long";
inline constexpr char kArgsTooLarge[] = "IPC call refused: the arguments are too large";

}  // namespace telvo::shell::web_process
