/*
 * A script is installed in each page realm that the default script world clears. It refuses paste
 * through execCommand and the Clipboard reads, and allows copy, cut and the Clipboard writes only
 * with a user activation. Documents whose origin the keeps callback names are skipped.
 * guard_clipboard stores that callback in a file-level pointer and connects the handler. The
 * handler reads the frame's origin in the extension's own world, then runs the script in the
 * page's world. The script makes its replacements non-configurable, and it treats a
 * non-configurable execCommand as the sign of a realm already guarded.
 */
#include "shell/web_process/clipboard_guard.h"

#include "shell/web_process/script_eval.h"

namespace telvo::shell::web_process {
namespace {

// The source address the guard script runs under, passed to run_page_script.
constexpr char kGuardSourceUri[] = "telvo-clipboard-guard";

// The handler calls this without a null check, so guard_clipboard must store it before any
// window-object-cleared fires.
KeepsClipboard keeps_clipboard_of = nullptr;

// Runs in the document's realm before any script of it, so everything it
// keeps is the realm's own, untouched. A copy or cut is judged by the
// document it is run on: it must be this realm's document, whose window has
// a transient user activation. Without the user-activation interface no copy
// or cut runs.
constexpr char kGuardScript[] = R"js((function () {
  'use strict';
  const win = window;
  const callOf = Function.prototype.call;
  const getOwn = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const StringCtor = String;
  const lower = callOf.bind(String.prototype.toLowerCase);
  const startsWith = callOf.bind(String.prototype.startsWith);
  const rejected = Promise.reject.bind(Promise);
  const DOMExceptionCtor = DOMException;

  const activation = win.navigator.userActivation;
  const activationProto = activation && Object.getPrototypeOf(activation);
  const active = activationProto && getOwn(activationProto, 'isActive');
  const isActive = active && typeof active.get === 'function' ? callOf.bind(active.get) : null;
  const hasActivation = () => isActive !== null && isActive(activation) === true;

  function fix(object, name, value) {
    define(object, name, {value: value, writable: false, enumerable: true, configurable: false});
  }

  const docProto = win.Document.prototype;
  // A window kept for the next document of its origin keeps its guard.
  const current = getOwn(docProto, 'execCommand');
  if (current && current.configurable === false) return;
  const view = getOwn(docProto, 'defaultView');
  const viewOf = view && typeof view.get === 'function' ? callOf.bind(view.get) : null;
  const exec = callOf.bind(docProto.execCommand);
  function ownDocument(doc) {
    try {
      return viewOf !== null && viewOf(doc) === win;
    } catch (error) {
      return false;  // not a document
    }
  }
  fix(docProto, 'execCommand', {
    execCommand(command, showUI, value) {
      if (arguments.length === 0) return exec(this);
      const name = StringCtor(command);
      const key = lower(name);
      if (startsWith(key, 'paste')) return false;
      if ((key === 'copy' || key === 'cut') && !(ownDocument(this) && hasActivation())) {
        return false;
      }
      return exec(this, name, showUI, value);
    }
  }.execCommand);

  const ClipboardCtor = win.Clipboard;
  if (typeof ClipboardCtor !== 'function') return;
  const clipProto = ClipboardCtor.prototype;
  const own = win.navigator.clipboard;
  const refused = () => rejected(new DOMExceptionCtor(
      'Clipboard access is not allowed without a user activation', 'NotAllowedError'));
  const reads = {
    read() { return refused(); },
    readText() { return refused(); },
  };
  const writes = {};
  for (const name of ['write', 'writeText']) {
    if (typeof clipProto[name] !== 'function') continue;
    const write = callOf.bind(clipProto[name]);
    writes[name] = {
      [name](data) {
        if (this !== own || !hasActivation()) return refused();
        return write(this, data);
      }
    }[name];
  }
  for (const name of ['read', 'readText']) {
    if (typeof clipProto[name] === 'function') fix(clipProto, name, reads[name]);
  }
  for (const name of ['write', 'writeText']) {
    if (writes[name]) fix(clipProto, name, writes[name]);
  }
})();)js";

// Connected on the default world, so it fires for the page's realms. `world` is the extension's
// world, used only to read the origin where page script cannot reach.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer world) {
  // A kept document keeps the engine's own clipboard behaviour untouched.
  if (keeps_clipboard_of(page, document_origin(frame, WEBKIT_SCRIPT_WORLD(world)))) return;
  // Running this again on a realm that is already guarded changes nothing, because the script
  // returns as soon as it finds execCommand non-configurable.
  run_page_script(frame, kGuardScript, -1, kGuardSourceUri);
}

}  // namespace

// The callback lives in a single pointer and each call connects another handler, so this is called
// once.
void guard_clipboard(WebKitScriptWorld* world, KeepsClipboard keeps) {
  keeps_clipboard_of = keeps;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), world);
}

}  // namespace telvo::shell::web_process
