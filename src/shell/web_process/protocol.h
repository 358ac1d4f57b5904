// The messages between the shell's web-process extension (web_extension.cc)
// and the UI process (shell/ipc/ipc_bridge.cc, shell/views/webview.cc). Both sides take
// them from here; web_extension.cc describes their parameters.
#pragma once

#include <cstddef>
#include <cstdint>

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
// documents (document_rules.h; "" for none). When it names the program's
// own origin, the answer carries one file descriptor: the web process's end
// of a page channel (below).
inline constexpr char kConfigMessage[] = "telvo-page-config";

// The page channel: a stream socket between a web process and the UI on
// which the documents' guards (document_guard.h) ask the views of its pages
// and wait for their answer. A user message would not do: WebKit may hand
// the view its own request (a print, a new window) before a message sent
// ahead of it, and a page's paste from script is synchronous. A request is a
// ChannelRequest and `size` bytes; its answer the request's number, a 32-bit
// size (kChannelRefused: the view refuses the request) and that many bytes. Numbers in the host's
// byte order: both ends are on one machine.
struct ChannelRequest {
  std::uint32_t number = 0;
  std::uint8_t kind = 0;
  // For kAskTicket: the action and the grant.
  std::uint8_t action = 0;
  std::uint8_t grant = 0;
  std::uint8_t unused = 0;
  // The page that asks (webkit_web_page_get_id, webkit_web_view_get_page_id).
  std::uint64_t page = 0;
  std::uint32_t size = 0;
  std::uint32_t padding = 0;
  // When the request was sent, in nanoseconds of CLOCK_MONOTONIC (the
  // steady clock of every process on the machine).
  std::int64_t sent = 0;
};
// A guard vouches for what its document asks the view for next (the action
// and grant below); the request's number names the word, which its guard
// ends with kTicketEndMessage. No bytes, but for kTicketOpen and kTicketAct.
// The answer is empty; a word the view refuses (one sent longer ago than the
// guard waits, among others) is refused.
inline constexpr std::uint8_t kAskTicket = 1;
// What the clipboard holds, for a document of the program's own: no bytes;
// the answer is clipboard formats (below): "text/plain", "text/html" (as
// UTF-8) and "image/png", each when the clipboard has it.
inline constexpr std::uint8_t kAskClipboardRead = 2;
// A document of the program's own copied the bytes: clipboard formats, all
// offered at once (none: an empty text). The answer is empty; a request the
// view cannot carry is refused.
inline constexpr std::uint8_t kAskClipboardWrite = 3;
// A document of the program's own is about to paste natively during a
// person's act (grant kTicketOwn), or is done (kTicketEnd): the view lets
// WebKit's one request to read the clipboard through while the word stands.
// No bytes; the answer is empty.
inline constexpr std::uint8_t kAskPasteWord = 4;
// The answer's size that says the view refuses the request.
inline constexpr std::uint32_t kChannelRefused = 0xffffffff;
// Text over this size is not handed over, nor taken from a page; nothing
// else a request carries comes near it.
inline constexpr std::size_t kMaxChannelBytes = 16 * 1024 * 1024;

inline constexpr std::uint8_t kTicketPrint = 1;
// The bytes are the web origin the web process reads for the document (as
// for kTicketAct below), a blank, and the address at which a link or form
// of the document asks for its new window, without its fragment (a form
// sent with GET, whose data becomes the query, up to the '?' and with it),
// or nothing (window.open). A word that names an address stands for that
// window alone.
inline constexpr std::uint8_t kTicketOpen = 2;
// A person's act (a press of a mouse button or a key) reached a document
// of another origin; grant kTicketPerson. No end. The bytes are the web
// origin (document_rules.h) the web process reads for the document: that of
// its address, or, for an address of no web origin (about:blank, srcdoc),
// the document's own; none when it has neither. It names the document as
// the referrer of its requests does.
inline constexpr std::uint8_t kTicketAct = 3;
// A document of the program's own asks.
inline constexpr std::uint8_t kTicketOwn = 1;
// Any other document asks during its own window's activation.
inline constexpr std::uint8_t kTicketPerson = 2;
// The paste word is ended (kAskPasteWord).
inline constexpr std::uint8_t kTicketEnd = 0;
// (u) A guard is done with the word of that number (kAskTicket). Sent as a
// user message of the page, so that the view gets it after every request
// WebKit sent for the page before it (a new window's, say). No answer.
inline constexpr char kTicketEndMessage[] = "telvo-ticket-end";

// (ss) The page refused a load of its main frame that leaves the kept
// origin before the load's request was sent: the address, for the view to
// judge (and hand out), and the request's referrer ("" for none), which
// names the document that started the navigation: WebKit sets it from that
// document, and no page can set it for another. No answer.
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
