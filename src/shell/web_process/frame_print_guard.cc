#include "shell/web_process/frame_print_guard.h"

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

namespace telvo::shell::web_process {
namespace {

constexpr char kGuardSourceUri[] = "telvo-frame-print";

// Runs before any script of the frame's document. It keeps what it needs
// from the document's own functions first (a page may replace them later)
// and puts a print() in place that the document cannot replace or remove.
// Without the user-activation interface nothing prints.
constexpr char kGuardScript[] = R"js((function () {
  'use strict';
  const win = window;
  const print = win.print;
  const callOf = Function.prototype.call;
  const callPrint = callOf.bind(print);
  const activation = win.navigator.userActivation;
  const proto = activation && Object.getPrototypeOf(activation);
  const active = proto && Object.getOwnPropertyDescriptor(proto, 'isActive');
  const isActive = active && typeof active.get === 'function' ? callOf.bind(active.get) : null;
  const guarded = {
    print() {
      if (isActive && isActive(activation)) callPrint(win);
    }
  }.print;
  Object.defineProperty(win, 'print', {value: guarded, writable: false, enumerable: true,
                                       configurable: false});
})();)js";

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  JSCValue* result =
      jsc_context_evaluate_with_source_uri(context, kGuardScript, -1, kGuardSourceUri, 1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("%s: %s", kGuardSourceUri, jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (result) g_object_unref(result);
  g_object_unref(context);
}

}  // namespace

void guard_frame_printing() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

}  // namespace telvo::shell::web_process
