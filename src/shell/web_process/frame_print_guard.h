// Printing from the documents a page shows: part of the shell's web-process
// extension (web_extension.cc).
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace telvo::shell::web_process {

// Whether a document is one of the program's own, given the origins of the
// document and of every frame around it up to its page's main frame, as the
// engine serialises them (the document's first).
using OwnDocument = bool (*)(const std::vector<std::string>& origins);

// From now on every document that `own` does not name gets a print() that
// opens the print dialog only at a person's request: during the transient
// user activation that a click or key press in that document itself gives
// it, once per activation; other calls do nothing and the shell never hears
// of them. That holds for frames inside a page and for a page's main frame
// alike (the blank window a frame of another site opens shows a document of
// that site's origin). The program's own documents keep WebKit's print(),
// which the shell's print gate judges (shell/print/print_gate.h). `world` is
// the extension's own script world, where the documents' origins are read
// out of the page's reach. Call once, when the extension starts.
void guard_frame_printing(WebKitScriptWorld* world, OwnDocument own);

}  // namespace telvo::shell::web_process
