// The UI's end of a web process's page channel (shell/web_process/protocol.h):
// the documents' guards vouch there for their prints and new windows before
// WebKit asks the view for them, and the program's own documents copy and
// paste there (their paste from script is synchronous, so their web process
// waits for the clipboard's text). Each request names the page that asks;
// it is answered for the shell's view of that page only.
#pragma once

#include <memory>

namespace telvo::shell {

struct AppShared;

// Makes a channel and gives the web process's end (a file descriptor the
// caller owns, to hand over); -1 when none could be made. This end answers
// on the main loop until the other end is closed. Main thread.
int open_page_channel(std::weak_ptr<AppShared> app);

}  // namespace telvo::shell
