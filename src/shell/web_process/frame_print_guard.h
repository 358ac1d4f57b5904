// Printing from the frames inside a page: part of the shell's web-process
// extension (web_extension.cc).
#pragma once

namespace telvo::shell::web_process {

// From now on every frame inside a page (not a page's main frame) gets a
// print() that opens the print dialog only while a person's click or key
// press in that frame is fresh (the frame's transient user activation); other
// calls do nothing. The shell never hears of them, so a frame of another site
// cannot put the modal dialog in front of the window over and over. Call once,
// when the extension starts.
void guard_frame_printing();

}  // namespace telvo::shell::web_process
