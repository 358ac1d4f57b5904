#include "shell/web_process/document_guard.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/web_process/clipboard_formats.h"
#include "shell/web_process/document_guard_script.h"
#include "shell/web_process/document_rules.h"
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

// The page a native function of the guard speaks for, whether the realm it
// was made for shows one of the program's own documents, and the web origin
// that names that document to the view (protocol.h, kTicketAct); freed with
// the function. The page itself is held weakly, for the messages that end
// the guard's words. A realm kept for the window's next document keeps its
// natives: that document is of the same origin.
struct Speaker {
  Speaker(WebKitWebPage* web_page, bool own_document, std::string document_origin)
      : page(webkit_web_page_get_id(web_page)),
        own(own_document),
        origin(std::move(document_origin)) {
    g_weak_ref_init(&page_ref, web_page);
  }
  ~Speaker() { g_weak_ref_clear(&page_ref); }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  std::uint64_t page = 0;
  bool own = false;
  std::string origin;
  GWeakRef page_ref;
};

void free_speaker(gpointer data) { delete static_cast<Speaker*>(data); }

// Ends the word of that number: a user message of the page, which the view
// gets after what WebKit sent for the page before it.
void end_word(Speaker& speaker, std::uint32_t word) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&speaker.page_ref));
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kTicketEndMessage, g_variant_new("(u)", word)), nullptr,
      nullptr, nullptr);
  g_object_unref(page);
}

// ticket(action, grant, address): the number of the word the view took, 0
// when it took none. Only the program's own documents vouch as the program;
// any other document's realm vouches for a person's act alone. The address
// names the window a link or form asks for; a word for a window also names
// the document's origin. A word whose answer did not come in time is ended
// at once: the view may take it late.
unsigned native_ticket(int action, int grant, const char* address, gpointer data) {
  auto& speaker = *static_cast<Speaker*>(data);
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
  std::string bytes;
  if (action == kTicketAct) {
    bytes = speaker.origin;
  } else if (action == kTicketOpen) {
    bytes = speaker.origin + ' ';
    if (address && std::strlen(address) <= kMaxChannelBytes - bytes.size()) bytes += address;
  }
  if (ask_view(speaker.page, request, bytes, &word)) return word;
  if (word != 0 && (action == kTicketPrint || action == kTicketOpen)) end_word(speaker, word);
  return 0;
}

// end(word): the guard is done with its word.
void native_end(unsigned word, gpointer data) {
  if (word != 0) end_word(*static_cast<Speaker*>(data), word);
}

// The formats the guard hands over as text, and the one it hands over in
// Base64.
constexpr char kImageType[] = "image/png";

// read(): what the clipboard holds, as an object from mime type to text
// (the image in Base64), or null when it cannot be read.
JSCValue* native_read(gpointer data) {
  const auto& speaker = *static_cast<Speaker*>(data);
  JSCContext* context = jsc_context_get_current();
  ChannelRequest request;
  request.kind = kAskClipboardRead;
  const std::optional<std::string> answer =
      speaker.own ? ask_view(speaker.page, request) : std::nullopt;
  const std::optional<ClipboardFormats> formats = answer ? unpack_formats(*answer) : std::nullopt;
  if (!formats) return jsc_value_new_null(context);
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  for (const auto& [type, bytes] : *formats) {
    JSCValue* value = nullptr;
    if (type == kImageType) {
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
      value = jsc_value_new_string(context, encoded);
      g_free(encoded);
    } else if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
      GBytes* text = g_bytes_new(bytes.data(), bytes.size());
      value = jsc_value_new_string_from_bytes(context, text);
      g_bytes_unref(text);
    } else {
      continue;
    }
    jsc_value_object_set_property(object, type.c_str(), value);
    g_object_unref(value);
  }
  return object;
}

// write(formats): onto the clipboard, through the page's view, every format
// of the object at once (mime type to text; the image in Base64). Whether
// the view took them.
gboolean native_write(JSCValue* given, gpointer data) {
  const auto& speaker = *static_cast<Speaker*>(data);
  if (!speaker.own || !jsc_value_is_object(given)) return FALSE;
  ClipboardFormats formats;
  std::size_t size = 0;
  gchar** names = jsc_value_object_enumerate_properties(given);
  bool carried = true;
  for (gchar** name = names; carried && name && *name; ++name) {
    JSCValue* value = jsc_value_object_get_property(given, *name);
    carried = jsc_value_is_string(value);
    if (carried) {
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize length = 0;
      const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &length));
      std::string format(text ? text : "", length);
      g_bytes_unref(bytes);
      if (g_strcmp0(*name, kImageType) == 0) {
        gsize decoded_size = 0;
        guchar* decoded = g_base64_decode(format.c_str(), &decoded_size);
        format.assign(reinterpret_cast<const char*>(decoded), decoded_size);
        g_free(decoded);
      }
      size += packed_size(*name, format);
      carried = size <= kMaxChannelBytes;
      formats.emplace_back(*name, std::move(format));
    }
    g_object_unref(value);
  }
  g_strfreev(names);
  if (!carried) return FALSE;
  ChannelRequest request;
  request.kind = kAskClipboardWrite;
  return ask_view(speaker.page, request, pack_formats(formats)).has_value();
}

// paste(begin): the program's own document is about to paste natively
// (true) or is done (false); whether the view took the word.
gboolean native_paste(gboolean begin, gpointer data) {
  const auto& speaker = *static_cast<Speaker*>(data);
  if (!speaker.own) return FALSE;
  ChannelRequest request;
  request.kind = kAskPasteWord;
  request.grant = begin ? kTicketOwn : kTicketEnd;
  return ask_view(speaker.page, request).has_value();
}

void set_native(JSCValue* natives, const char* name, JSCValue* function) {
  jsc_value_object_set_property(natives, name, function);
  g_object_unref(function);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer world) {
  const std::vector<std::string> origins = document_origins(frame, WEBKIT_SCRIPT_WORLD(world));
  const bool own = own_document_of(page, origins);
  // What a referrer of the document's would name: its address's origin, or
  // for an address that has none, the origin the document took on.
  std::string origin = web_origin(webkit_frame_get_uri(frame));
  if (origin.empty() && !origins.empty()) origin = web_origin(origins.front().c_str());
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (!context) return;
  const auto speaker = [&] { return new Speaker(page, own, origin); };
  JSCValue* install = evaluate_script(context, kDocumentGuardScript, -1, kGuardSourceUri);
  if (install && jsc_value_is_function(install)) {
    JSCValue* natives = jsc_value_new_object(context, nullptr, nullptr);
    set_native(natives, "ticket",
               jsc_value_new_function(context, "ticket", G_CALLBACK(native_ticket), speaker(),
                                      free_speaker, G_TYPE_UINT, 3, G_TYPE_INT, G_TYPE_INT,
                                      G_TYPE_STRING));
    set_native(natives, "end",
               jsc_value_new_function(context, "end", G_CALLBACK(native_end), speaker(),
                                      free_speaker, G_TYPE_NONE, 1, G_TYPE_UINT));
    set_native(natives, "read",
               jsc_value_new_function(context, "read", G_CALLBACK(native_read), speaker(),
                                      free_speaker, JSC_TYPE_VALUE, 0));
    set_native(natives, "write",
               jsc_value_new_function(context, "write", G_CALLBACK(native_write), speaker(),
                                      free_speaker, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE));
    set_native(natives, "paste",
               jsc_value_new_function(context, "paste", G_CALLBACK(native_paste), speaker(),
                                      free_speaker, G_TYPE_BOOLEAN, 1, G_TYPE_BOOLEAN));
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
