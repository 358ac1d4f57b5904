// What the IPC benchmark's extension peer and its web-process extension
// agree on: one WebKit user message per call, answered by a reply message.
#pragma once

namespace telvo::bench {

// The name of a call and of its reply.
inline constexpr char kInvokeMessage[] = "invoke";
// A call's parameters: the command name and its arguments as JSON text.
inline constexpr char kCallFormat[] = "(ss)";
// A reply's parameters: resolved or not, and the value as JSON text or the
// error text.
inline constexpr char kReplyFormat[] = "(bs)";

}  // namespace telvo::bench
