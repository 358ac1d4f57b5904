// What a document may ask for on a person's word or the program's: part of
// the shell's web-process extension (web_extension.cc). The guard itself is
// document_guard.js.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

namespace telvo::shell::web_process {

// Whether the document of one of a page's frames is one of the program's
// own, given the origins of the document and of every frame around it up to
// the page's main frame, as the engine serialises them (the document's
// first).
using IsOwnDocument = bool (*)(WebKitWebPage* page, const std::vector<std::string>& origins);

// From now on every realm that a document of the page can run script in gets
// the guard before any of its scripts runs (document_guard.js says what it
// does): the program's own documents, as `own` names them, copy and paste
// from script through the page channel (page_channel.h), and vouch there for
// their prints and their new windows; every other document copies only during its own activation,
// never pastes, vouches for one print and one new window per activation and
// tells the view of each press of a mouse button or a key in it.
// The views refuse the requests that no guard vouched for, which covers the
// realms WebKit runs no script in (shell/views/page_tickets.h). `world` is the
// extension's own script world, where the documents' origins are read out
// of the page's reach. Call once, when the extension starts.
void guard_documents(WebKitScriptWorld* world, IsOwnDocument own);

}  // namespace telvo::shell::web_process
