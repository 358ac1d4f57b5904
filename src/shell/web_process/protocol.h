// The messages between the shell's web-process extension (web_extension.cc)
// and the IPC bridge in the UI process (shell/ipc/ipc_bridge.cc). Both sides take
// them from here; web_extension.cc describes their parameters.
#pragma once

namespace telvo::shell::web_process {

// A call: (ayss) command name as bytes, arguments as JSON text, the address
// of the document shown when the call was made.
inline constexpr char kIpcMessage[] = "telvo-ipc";
// Its answer: (bay) resolved, then the value as JSON text or the error text.
inline constexpr char kIpcReply[] = "telvo-ipc-reply";
// A new page asks its view for its initialisation script, (x) with the id of
// the web process it lives in ...
inline constexpr char kHelloMessage[] = "telvo-page-hello";
// ... which answers (s), "" for none.
inline constexpr char kConfigMessage[] = "telvo-page-config";
// The text a call fails with when the bridge cannot carry it.
inline constexpr char kBridgeFailed[] = "the IPC bridge failed";

}  // namespace telvo::shell::web_process
