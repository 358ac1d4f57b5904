#include "shell/views/page_channel.h"

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app_shared.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/page_tickets.h"
#include "shell/views/webview.h"
#include "shell/web_process/clipboard_formats.h"
#include "shell/web_process/protocol.h"

namespace telvo::shell {
namespace {

using web_process::ChannelRequest;
using web_process::ClipboardFormats;
using web_process::kChannelRefused;
using web_process::kMaxChannelBytes;

struct Channel {
  std::weak_ptr<AppShared> app;
  GObjectPtr<GSocket> socket;
  // What has come in of the requests, not yet a whole one.
  std::string incoming;
  // Answers not yet written.
  std::string answers;
  GSource* reading = nullptr;
  GSource* writing = nullptr;
  bool closed = false;

  ~Channel() { close(); }

  void close() {
    if (closed) return;
    closed = true;
    for (GSource** source : {&reading, &writing}) {
      if (!*source) continue;
      g_source_destroy(*source);
      g_source_unref(*source);
      *source = nullptr;
    }
    g_socket_close(socket.get(), nullptr);
  }
};

using ChannelRef = std::shared_ptr<Channel>;

void free_ref(gpointer data) { delete static_cast<ChannelRef*>(data); }

gboolean on_writable(GSocket*, GIOCondition, gpointer data);

// Writes what it can of the answers; the rest when the socket takes more.
void flush(const ChannelRef& channel) {
  while (!channel->closed && !channel->answers.empty()) {
    GError* error = nullptr;
    const gssize sent = g_socket_send(channel->socket.get(), channel->answers.data(),
                                      channel->answers.size(), nullptr, &error);
    if (sent < 0) {
      const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (!later) {
        channel->close();
        return;
      }
      if (!channel->writing) {
        channel->writing = g_socket_create_source(channel->socket.get(), G_IO_OUT, nullptr);
        g_source_set_callback(channel->writing, G_SOURCE_FUNC(on_writable), new ChannelRef(channel),
                              free_ref);
        g_source_attach(channel->writing, nullptr);
      }
      return;
    }
    channel->answers.erase(0, static_cast<std::size_t>(sent));
  }
  if (channel->writing) {
    g_source_destroy(channel->writing);
    g_source_unref(channel->writing);
    channel->writing = nullptr;
  }
}

gboolean on_writable(GSocket*, GIOCondition, gpointer data) {
  const ChannelRef channel = *static_cast<ChannelRef*>(data);
  flush(channel);  // drops this source once everything is written
  return G_SOURCE_CONTINUE;
}

// Answers a request with `size` bytes of `text`, or refuses it (null).
void answer(const ChannelRef& channel, std::uint32_t number, const char* text, std::size_t size) {
  if (channel->closed) return;
  const std::uint32_t header[2] = {number,
                                   text ? static_cast<std::uint32_t>(size) : kChannelRefused};
  channel->answers.append(reinterpret_cast<const char*>(header), sizeof header);
  if (text) channel->answers.append(text, size);
  flush(channel);
}

// The shell's view of the page; null when it has none (any longer).
WebKitWebView* view_of_page(const Channel& channel, std::uint64_t page) {
  const auto app = channel.app.lock();
  if (!app) return nullptr;
  for (const std::string& label : app->windows.webview_labels()) {
    WebKitWebView* view = app->windows.find_webview(label);
    if (view && webkit_web_view_get_page_id(view) == page) return view;
  }
  return nullptr;
}

// --- the clipboard of the program's own documents -----------------------------

constexpr char kHtmlType[] = "text/html";
constexpr char kTextType[] = "text/plain";
constexpr char kImageType[] = "image/png";

// A request for what the clipboard holds, answered once its owner has
// answered each question: its targets, then each format it has.
struct Reading {
  ChannelRef channel;
  std::uint32_t number = 0;
  bool html = false;
  bool text = false;
  bool png = false;    // the owner offers PNG as it is
  bool image = false;  // an image GTK converts to PNG
  ClipboardFormats formats;
  std::size_t size = 0;

  // Keeps a format when the answer still has room for it.
  void keep(std::string type, std::string data) {
    const std::size_t more = web_process::packed_size(type, data);
    if (size + more > kMaxChannelBytes) return;
    size += more;
    formats.emplace_back(std::move(type), std::move(data));
  }
};

GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// HTML as other programs put it: UTF-8, or UTF-16 with a byte order mark.
std::string html_as_utf8(const guchar* data, gint length) {
  if (!data || length <= 0) return {};
  const auto* bytes = reinterpret_cast<const char*>(data);
  std::string html(bytes, static_cast<std::size_t>(length));
  if (length >= 2 &&
      ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff))) {
    gsize written = 0;
    gchar* converted = g_convert(bytes, length, "UTF-8", "UTF-16", nullptr, &written, nullptr);
    html = converted ? std::string(converted, written) : std::string();
    g_free(converted);
  }
  if (html.size() >= 3 && html.compare(0, 3, "\xef\xbb\xbf") == 0) html.erase(0, 3);
  while (!html.empty() && html.back() == '\0') html.pop_back();
  if (!g_utf8_validate(html.data(), static_cast<gssize>(html.size()), nullptr)) return {};
  return html;
}

void read_next(std::unique_ptr<Reading> reading);

void on_html(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  gint length = 0;
  const guchar* bytes =
      selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
  std::string html = html_as_utf8(bytes, length);
  if (!html.empty()) reading->keep(kHtmlType, std::move(html));
  read_next(std::move(reading));
}

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  if (text) reading->keep(kTextType, text);
  read_next(std::move(reading));
}

void on_png(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  gint length = 0;
  const guchar* bytes =
      selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
  if (bytes && length > 0) {
    reading->keep(kImageType, std::string(reinterpret_cast<const char*>(bytes),
                                          static_cast<std::size_t>(length)));
  }
  read_next(std::move(reading));
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  gchar* png = nullptr;
  gsize size = 0;
  if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
    reading->keep(kImageType, std::string(png, size));
  }
  g_free(png);
  read_next(std::move(reading));
}

// Asks the owner for the next format it has, or answers with those read.
void read_next(std::unique_ptr<Reading> reading) {
  GtkClipboard* clipboard = desktop_clipboard();
  if (reading->text) {
    reading->text = false;
    gtk_clipboard_request_text(clipboard, on_text, reading.release());
  } else if (reading->html) {
    reading->html = false;
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kHtmlType), on_html,
                                   reading.release());
  } else if (reading->png) {
    reading->png = false;
    reading->image = false;
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kImageType), on_png,
                                   reading.release());
  } else if (reading->image) {
    reading->image = false;
    gtk_clipboard_request_image(clipboard, on_image, reading.release());
  } else {
    const std::string packed = web_process::pack_formats(reading->formats);
    answer(reading->channel, reading->number, packed.data(), packed.size());
  }
}

void on_targets(GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  if (targets) {
    reading->text = gtk_targets_include_text(targets, count);
    reading->image = gtk_targets_include_image(targets, count, FALSE);
    const GdkAtom html = gdk_atom_intern_static_string(kHtmlType);
    const GdkAtom png = gdk_atom_intern_static_string(kImageType);
    for (gint i = 0; i < count; ++i) {
      if (targets[i] == html) reading->html = true;
      if (targets[i] == png) reading->png = true;
    }
  }
  read_next(std::move(reading));
}

// What the program's own document copied, offered in every format it has
// until another owner takes the clipboard.
struct Offer {
  ClipboardFormats formats;
};

enum : guint { kOfferText = 0, kOfferImage = 1, kOfferFormat = 2 };

const std::string* offered(const Offer& offer, std::string_view type) {
  for (const auto& [name, data] : offer.formats) {
    if (name == type) return &data;
  }
  return nullptr;
}

void on_offer_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& offer = *static_cast<const Offer*>(data);
  const GdkAtom target = gtk_selection_data_get_target(selection);
  if (info == kOfferText) {
    if (const std::string* text = offered(offer, kTextType)) {
      gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
    }
    return;
  }
  const std::string* png = offered(offer, kImageType);
  if (info == kOfferImage && png && target != gdk_atom_intern_static_string(kImageType)) {
    // Another image format: converted from the PNG.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) gtk_selection_data_set_pixbuf(selection, pixbuf);
    if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return;
  }
  gchar* name = gdk_atom_name(target);
  const std::string* bytes = offered(offer, name ? name : "");
  g_free(name);
  if (bytes) {
    gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(bytes->data()),
                           static_cast<gint>(bytes->size()));
  }
}

void on_offer_cleared(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// Puts `formats` onto the desktop clipboard, all at once; whether they could
// be offered. Text is offered in every text target, a PNG in every image
// format GTK writes, any other format under its own mime type.
bool offer_formats(ClipboardFormats formats) {
  if (formats.empty()) formats.emplace_back(kTextType, std::string());
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (const auto& [type, data] : formats) {
    if (type == kTextType) {
      if (!g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr)) {
        gtk_target_list_unref(list);
        return false;
      }
      gtk_target_list_add_text_targets(list, kOfferText);
    } else if (type == kImageType) {
      gtk_target_list_add(list, gdk_atom_intern_static_string(kImageType), 0, kOfferFormat);
      gtk_target_list_add_image_targets(list, kOfferImage, TRUE);
    } else {
      gtk_target_list_add(list, gdk_atom_intern(type.c_str(), FALSE), 0, kOfferFormat);
    }
  }
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* offer = new Offer{std::move(formats)};
  const bool set = gtk_clipboard_set_with_data(
      desktop_clipboard(), table, static_cast<guint>(count), on_offer_get, on_offer_cleared, offer);
  gtk_target_table_free(table, count);
  if (!set) delete offer;
  return set;
}

// Which mime types the program's own documents may copy: a browser's
// clipboard formats and the page's own of the same form.
bool carried_type(std::string_view type) {
  if (type.empty() || type.size() > 255) return false;
  return std::all_of(type.begin(), type.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '/' || c == '-' || c == '+' || c == '.' || c == '_';
  });
}

// --- the paste words ------------------------------------------------------------

constexpr char kPasteWordKey[] = "telvo-paste-word";

struct PasteWord {
  std::optional<std::chrono::steady_clock::time_point> since;
};

void free_paste_word(gpointer data) { delete static_cast<PasteWord*>(data); }

PasteWord& paste_word_of(WebKitWebView* view) {
  auto* word = static_cast<PasteWord*>(g_object_get_data(G_OBJECT(view), kPasteWordKey));
  if (!word) {
    word = new PasteWord;
    g_object_set_data_full(G_OBJECT(view), kPasteWordKey, word, free_paste_word);
  }
  return *word;
}

// Whether the view takes the guard's word (protocol.h).
bool take_ticket(WebKitWebView* view, const ChannelRequest& request, std::string bytes) {
  PageTickets* tickets = webview_tickets(view);
  if (!tickets) return false;
  const PageTickets::Clock::time_point now = PageTickets::Clock::now();
  const PageTickets::Clock::time_point sent{std::chrono::nanoseconds(request.sent)};
  const bool own = request.grant == web_process::kTicketOwn;
  if (!own && request.grant != web_process::kTicketPerson) return false;
  const PageTickets::Grant grant = own ? PageTickets::Grant::Own : PageTickets::Grant::Person;
  switch (request.action) {
    case web_process::kTicketPrint:
      return tickets->begin(request.number, PageTickets::Action::Print, grant, sent, now);
    case web_process::kTicketOpen: {
      // The document's origin, a blank, and the address its word names.
      const std::size_t blank = bytes.find(' ');
      if (blank == std::string::npos) return false;
      return tickets->begin(request.number, PageTickets::Action::Open, grant, sent, now,
                            bytes.substr(0, blank), bytes.substr(blank + 1));
    }
    case web_process::kTicketAct:
      if (own) return false;
      tickets->acted_in_other_document(std::move(bytes), sent, now);
      return true;
    default:
      return false;
  }
}

// One whole request, answered at once or, for what the clipboard holds, once its
// owner has answered; a request the view does not take is refused at once, so
// that no guard waits for it. The program's own documents alone copy and
// paste: only a view with an own origin takes their requests.
void handle(const ChannelRef& channel, const ChannelRequest& request, std::string bytes) {
  WebKitWebView* view = view_of_page(*channel, request.page);
  const bool own = view && !webview_own_origin(view).empty();
  bool taken = false;
  switch (request.kind) {
    case web_process::kAskTicket:
      taken = view && take_ticket(view, request, std::move(bytes));
      break;
    case web_process::kAskClipboardRead: {
      if (!own) break;
      auto reading = std::make_unique<Reading>();
      reading->channel = channel;
      reading->number = request.number;
      gtk_clipboard_request_targets(desktop_clipboard(), on_targets, reading.release());
      return;
    }
    case web_process::kAskClipboardWrite: {
      std::optional<ClipboardFormats> formats =
          own ? web_process::unpack_formats(bytes) : std::nullopt;
      taken = formats && std::all_of(formats->begin(), formats->end(),
                                     [](const auto& format) { return carried_type(format.first); });
      if (taken) taken = offer_formats(std::move(*formats));
      break;
    }
    case web_process::kAskPasteWord:
      taken = own && (request.grant == web_process::kTicketOwn ||
                      request.grant == web_process::kTicketEnd);
      if (!taken) break;
      paste_word_of(view).since = request.grant == web_process::kTicketOwn
                                      ? std::optional(std::chrono::steady_clock::now())
                                      : std::nullopt;
      break;
    default:
      break;
  }
  answer(channel, request.number, taken ? "" : nullptr, 0);
}

// Reads what the socket holds and handles each whole request; false once
// the channel is closed.
bool read_requests(const ChannelRef& channel) {
  char buffer[64 * 1024];
  GError* error = nullptr;
  const gssize got =
      g_socket_receive(channel->socket.get(), buffer, sizeof buffer, nullptr, &error);
  if (got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_error_free(error);
    return true;
  }
  if (error) g_error_free(error);
  if (got <= 0) {
    channel->close();  // the web process's end is closed
    return false;
  }
  channel->incoming.append(buffer, static_cast<std::size_t>(got));
  while (channel->incoming.size() >= sizeof(ChannelRequest)) {
    ChannelRequest request;
    std::memcpy(&request, channel->incoming.data(), sizeof request);
    if (request.size > kMaxChannelBytes) {
      channel->close();
      return false;
    }
    if (channel->incoming.size() < sizeof request + request.size) break;
    std::string bytes = channel->incoming.substr(sizeof request, request.size);
    channel->incoming.erase(0, sizeof request + request.size);
    handle(channel, request, std::move(bytes));
    if (channel->closed) return false;
  }
  return true;
}

gboolean on_readable(GSocket*, GIOCondition, gpointer data) {
  const ChannelRef channel = *static_cast<ChannelRef*>(data);
  return read_requests(channel) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// The open channels, for reading what waits in them out of turn.
std::vector<std::weak_ptr<Channel>>& open_channels() {
  static std::vector<std::weak_ptr<Channel>> channels;
  return channels;
}

}  // namespace

void read_waiting_requests() {
  std::vector<std::weak_ptr<Channel>>& channels = open_channels();
  std::erase_if(channels, [](const std::weak_ptr<Channel>& weak) { return weak.expired(); });
  // Handling a request may open or close a channel: walk a copy.
  for (const std::weak_ptr<Channel>& weak : std::vector(channels)) {
    const ChannelRef channel = weak.lock();
    while (channel && !channel->closed && g_socket_get_available_bytes(channel->socket.get()) > 0 &&
           read_requests(channel)) {
    }
  }
}

bool take_paste_word(WebKitWebView* view) {
  PasteWord& word = paste_word_of(view);
  const bool stands =
      word.since && std::chrono::steady_clock::now() - *word.since < kPasteWordLasts;
  word.since.reset();
  return stands;
}

int open_page_channel(std::weak_ptr<AppShared> app) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  GSocket* socket = g_socket_new_from_fd(ends[0], nullptr);
  if (!socket) {
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  g_socket_set_blocking(socket, FALSE);
  auto channel = std::make_shared<Channel>();
  channel->app = std::move(app);
  channel->socket = GObjectPtr<GSocket>::adopt(socket);
  channel->reading = g_socket_create_source(socket, G_IO_IN, nullptr);
  g_source_set_callback(channel->reading, G_SOURCE_FUNC(on_readable), new ChannelRef(channel),
                        free_ref);
  g_source_attach(channel->reading, nullptr);
  open_channels().push_back(channel);
  return ends[1];
}

}  // namespace telvo::shell
