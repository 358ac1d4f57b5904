// Script access to the clipboard by document: part of the shell's
// web-process extension (web_extension.cc).
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace telvo::shell::web_process {

// Whether the document of a page whose origin its engine serialises as
// `document_origin` ("null" for an opaque one) keeps script access to the
// clipboard.
using KeepsClipboard = bool (*)(WebKitWebPage* page, const std::string& document_origin);

// A view's setting gives script access to the clipboard to every frame of
// every origin in it. From now on every document the extension sees, main
// frame or frame inside a page, that `keeps` does not name is held to a
// browser's rule before any of its scripts runs: no paste from script at all
// (execCommand's paste commands, navigator.clipboard.read and readText), and
// a copy or cut (execCommand, navigator.clipboard.write and writeText) only
// on that document itself while its own window has a person's fresh click or
// key press (its transient user activation). Every realm of such a document
// is guarded as it is made, a fresh blank frame of its own among them, so
// none holds an untouched copy; documents of other origins are out of its
// reach. A person's own paste, copy and cut go through the editor, not
// script, and are untouched. `world` is the extension's own script world,
// where the documents' origins are read out of the page's reach. Call once,
// when the extension starts.
void guard_clipboard(WebKitScriptWorld* world, KeepsClipboard keeps);

}  // namespace telvo::shell::web_process
