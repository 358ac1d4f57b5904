// The UI's end of a web process's page channel (shell/web_process/protocol.h):
// the documents' guards vouch there for their prints and new windows before
// WebKit asks the view for them, and the program's own documents copy and
// paste there: in every format the desktop clipboard carries, through the
// view when no person's act lets WebKit do it (their paste from script is
// synchronous, so their web process waits for the clipboard's formats), and
// with a word for WebKit's own paste during a person's act. Each request names the page that asks;
// it is answered for the shell's view of that page only.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

namespace telvo::shell {

struct AppShared;

// Makes a channel and gives the web process's end (a file descriptor the
// caller owns, to hand over); -1 when none could be made. This end answers
// on the main loop until the other end is closed. Main thread.
int open_page_channel(std::weak_ptr<AppShared> app);

// Handles at once every whole request the channels hold, as their turn on
// the main loop would: a guard's word or report that was sent before a
// request WebKit hands the view (a refused load, a new window) may still
// wait in its channel when that request is judged, on a machine that stalls.
// Main thread.
void read_waiting_requests();

// A word of the program's own document that it is about to paste lasts at
// most this long: the paste asks the view at once.
inline constexpr std::chrono::seconds kPasteWordLasts{2};

// Whether a document of the program's own in `view` stands behind the
// request to read the clipboard that WebKit makes now; the word is used up.
// Main thread.
bool take_paste_word(WebKitWebView* view);

}  // namespace telvo::shell
