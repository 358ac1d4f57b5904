#include "shell/web_process/document_guard.h"

#include <cstdint>
#include <optional>
#include <string>

#include "shell/web_process/document_guard_script.h"
#include "shell/web_process/page_channel.h"
#include "shell/web_process/protocol.h"
#include "shell/web_process/script_eval.h"

namespace telvo::shell::web_process {
namespace {

constexpr char kGuardSourceUri[] = "telvo-document-guard";
constexpr char kOriginsSourceUri[] = "telvo-frame-origins";

IsOwnDocument own_document_of = nullptr;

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

// The page a native function of the guard speaks for, and whether the realm
// it was made for shows one of the program's own documents; freed with the
// function.
struct Speaker {
  std::uint64_t page = 0;
  bool own = false;
};

void free_speaker(gpointer data) { delete static_cast<Speaker*>(data); }

// The same for the guard's words, which it ends with a message of the page.
struct Voucher {
  Voucher(WebKitWebPage* web_page, bool own_document)
      : page(webkit_web_page_get_id(web_page)), own(own_document) {
    g_weak_ref_init(&page_ref, web_page);
  }
  ~Voucher() { g_weak_ref_clear(&page_ref); }
  Voucher(const Voucher&) = delete;
  Voucher& operator=(const Voucher&) = delete;

  std::uint64_t page = 0;
  bool own = false;
  GWeakRef page_ref;
};

void free_voucher(gpointer data) { delete static_cast<Voucher*>(data); }

// Ends the word of that number: a user message of the page, which the view
// gets after what WebKit sent for the page before it.
void end_word(Voucher& speaker, std::uint32_t word) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&speaker.page_ref));
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kTicketEndMessage, g_variant_new("(u)", word)), nullptr,
      nullptr, nullptr);
  g_object_unref(page);
}

// ticket(action, grant): the number of the word the view took, 0
// when it took none. Only the program's own documents vouch as the program;
// any other document's realm vouches for a person's act alone. A word whose
// answer did not come in time is ended at once: the view may take it late.
unsigned native_ticket(int action, int grant, gpointer data) {
  auto& speaker = *static_cast<Voucher*>(data);
  const bool known = action == kTicketPrint || action == kTicketOpen ||
                     (action == kTicketAct && grant == kTicketPerson);
  if (!known || (grant == kTicketOwn && !speaker.own) ||
      (grant != kTicketOwn && grant != kTicketPerson)) {
    return 0;
  }
  ChannelRequest request;
  request.kind = kAskTicket;
  request.action = static_cast<std::uint8_t>(action);
  request.grant = static_cast<std::uint8_t>(grant);
  std::uint32_t word = 0;
  if (ask_view(speaker.page, request, {}, &word)) return word;
  if (word != 0 && (action == kTicketPrint || action == kTicketOpen)) end_word(speaker, word);
  return 0;
}

// end(word): the guard is done with its word.
void native_end(unsigned word, gpointer data) {
  if (word != 0) end_word(*static_cast<Voucher*>(data), word);
}

// read(): the clipboard's text ("" for none), or null.
JSCValue* native_read(gpointer data) {
  const auto& speaker = *static_cast<Speaker*>(data);
  JSCContext* context = jsc_context_get_current();
  ChannelRequest request;
  request.kind = kAskClipboardText;
  const std::optional<std::string> text =
      speaker.own ? ask_view(speaker.page, request) : std::nullopt;
  if (!text) return jsc_value_new_null(context);
  GBytes* bytes = g_bytes_new(text->data(), text->size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// write(text): onto the clipboard, through the page's view.
void native_write(const char* text, gpointer data) {
  const auto& speaker = *static_cast<Speaker*>(data);
  if (!speaker.own || !text) return;
  ChannelRequest request;
  request.kind = kAskClipboardWrite;
  ask_view(speaker.page, request, text);
}

void set_native(JSCValue* natives, const char* name, JSCValue* function) {
  jsc_value_object_set_property(natives, name, function);
  g_object_unref(function);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer world) {
  const bool own = own_document_of(page, document_origins(frame, WEBKIT_SCRIPT_WORLD(world)));
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  JSCValue* install = evaluate_script(context, kDocumentGuardScript, -1, kGuardSourceUri);
  if (install && jsc_value_is_function(install)) {
    const std::uint64_t id = webkit_web_page_get_id(page);
    JSCValue* natives = jsc_value_new_object(context, nullptr, nullptr);
    set_native(
        natives, "ticket",
        jsc_value_new_function(context, "ticket", G_CALLBACK(native_ticket), new Voucher(page, own),
                               free_voucher, G_TYPE_UINT, 2, G_TYPE_INT, G_TYPE_INT));
    set_native(
        natives, "end",
        jsc_value_new_function(context, "end", G_CALLBACK(native_end), new Voucher(page, own),
                               free_voucher, G_TYPE_NONE, 1, G_TYPE_UINT));
    set_native(natives, "read",
               jsc_value_new_function(context, "read", G_CALLBACK(native_read),
                                      new Speaker{id, own}, free_speaker, JSC_TYPE_VALUE, 0));
    set_native(
        natives, "write",
        jsc_value_new_function(context, "write", G_CALLBACK(native_write), new Speaker{id, own},
                               free_speaker, G_TYPE_NONE, 1, G_TYPE_STRING));
    JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, natives, G_TYPE_BOOLEAN,
                                             own ? TRUE : FALSE, G_TYPE_NONE);
    if (JSCException* exception = jsc_context_get_exception(context)) {
      g_warning("%s: %s", kGuardSourceUri, jsc_exception_get_message(exception));
      jsc_context_clear_exception(context);
    }
    if (done) g_object_unref(done);
    g_object_unref(natives);
  }
  if (install) g_object_unref(install);
  g_object_unref(context);
}

}  // namespace

void guard_documents(WebKitScriptWorld* world, IsOwnDocument own) {
  own_document_of = own;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), world);
}

}  // namespace telvo::shell::web_process
