#include "shell/web_process/frame_print_guard.h"

#include <optional>
#include <string>
#include <vector>

#include "shell/web_process/document_rules.h"
#include "shell/web_process/script_eval.h"

namespace telvo::shell::web_process {
namespace {

constexpr char kGuardSourceUri[] = "telvo-frame-print";
constexpr char kOriginsSourceUri[] = "telvo-frame-origins";

OwnDocument own_document_of = nullptr;

// Runs before any script of the document. It keeps what it needs from the
// document's own functions first (a page may replace them later) and puts a
// print() in place that the document cannot replace or remove: it prints
// during the document's transient user activation, once per activation (a
// print's activation counts as used until it has run out, which is watched
// for on a timer). Without the user-activation interface nothing prints. A
// window that WebKit keeps for the next document of the same origin keeps
// the guard it has.
constexpr char kGuardScript[] = R"js((function () {
  'use strict';
  const win = window;
  const present = Object.getOwnPropertyDescriptor(win, 'print');
  if (present && !present.configurable) return;
  const print = win.print;
  const callOf = Function.prototype.call;
  const callPrint = callOf.bind(print);
  const setTimer = callOf.bind(win.setTimeout);
  const activation = win.navigator.userActivation;
  const proto = activation && Object.getPrototypeOf(activation);
  const active = proto && Object.getOwnPropertyDescriptor(proto, 'isActive');
  const isActive = active && typeof active.get === 'function' ? callOf.bind(active.get) : null;
  let used = false;
  const watch = () => {
    if (isActive(activation)) {
      setTimer(win, watch, 200);
    } else {
      used = false;
    }
  };
  const guarded = {
    print() {
      if (used || !isActive || !isActive(activation)) return;
      used = true;
      try {
        callPrint(win);
      } finally {
        watch();
      }
    }
  }.print;
  Object.defineProperty(win, 'print', {value: guarded, writable: false, enumerable: true,
                                       configurable: false});
})();)js";

// The origin of the frame's document, then those of the frames around it up
// to the main frame, separated by blanks (no serialised origin holds one).
constexpr char kOriginsScript[] = R"js((() => {
  const origins = [self.origin];
  const around = location.ancestorOrigins;
  for (let i = 0; i < around.length; i++) origins.push(around[i]);
  return origins.join(' ');
})())js";

// The origins of the frame's document and of the frames around it, read in
// the extension's own world; none when they cannot be read.
std::vector<std::string> document_origins(WebKitFrame* frame, WebKitScriptWorld* world) {
  std::vector<std::string> origins;
  const std::optional<std::string> text =
      evaluate_text(frame, world, kOriginsScript, kOriginsSourceUri);
  if (!text) return origins;
  gchar** parts = g_strsplit(text->c_str(), " ", -1);
  for (gchar** part = parts; *part; ++part) origins.emplace_back(*part);
  g_strfreev(parts);
  return origins;
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame,
                              gpointer world) {
  if (own_document_of(document_origins(frame, WEBKIT_SCRIPT_WORLD(world)))) return;
  run_page_script(frame, kGuardScript, -1, kGuardSourceUri);
}

}  // namespace

void guard_frame_printing(WebKitScriptWorld* world, OwnDocument own) {
  own_document_of = own;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), world);
}

}  // namespace telvo::shell::web_process
