// Running the extension's own scripts in a page's script context, and
// reading what a document's engine says of it: part of the shell's
// web-process extension (web_extension.cc).
#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>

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

// Runs `length` bytes of `source` (-1: up to its NUL) in the frame's
// document in the page's own world; its value is dropped.
inline void run_page_script(WebKitFrame* frame, const char* source, gssize length,
                            const char* uri) {
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  if (JSCValue* result = evaluate_script(context, source, length, uri)) g_object_unref(result);
  g_object_unref(context);
}

// The text `source` gives when evaluated in the frame's document in `world`;
// none when there is no context, the script throws or gives no string.
inline std::optional<std::string> evaluate_text(WebKitFrame* frame, WebKitScriptWorld* world,
                                                const char* source, const char* uri) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return std::nullopt;
  std::optional<std::string> text;
  if (JSCValue* value = evaluate_script(context, source, -1, uri)) {
    if (jsc_value_is_string(value)) {
      gchar* chars = jsc_value_to_string(value);
      text = chars ? chars : "";
      g_free(chars);
    }
    g_object_unref(value);
  }
  g_object_unref(context);
  return text;
}

// The origin of the frame's document as its engine serialises it ("null" for
// an opaque one), read in `world`: the extension's own, where no global of
// the page's can stand in for it. "" when it cannot be read.
inline std::string document_origin(WebKitFrame* frame, WebKitScriptWorld* world) {
  return evaluate_text(frame, world, "self.origin", "telvo-document-origin").value_or("");
}

}  // namespace telvo::shell::web_process
