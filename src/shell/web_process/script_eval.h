// Running the extension's own scripts in a page's script context: part of the
// shell's web-process extension (web_extension.cc).
#pragma once

#include <jsc/jsc.h>

namespace telvo::shell::web_process {

// Evaluates `length` bytes of `source` (-1: up to its NUL) in `context`,
// naming it `uri` in messages. An exception is reported and cleared, and
// gives nullptr; otherwise the value, which the caller owns.
inline JSCValue* evaluate_script(JSCContext* context, const char* source, gssize length,
                                 const char* uri) {
  JSCValue* result = jsc_context_evaluate_with_source_uri(context, source, length, uri, 1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("%s: %s", uri, jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
    if (result) g_object_unref(result);
    return nullptr;
  }
  return result;
}

}  // namespace telvo::shell::web_process
