#include "shell/views/page_channel.h"

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "shell/core/app_shared.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/page_tickets.h"
#include "shell/views/webview.h"
#include "shell/web_process/protocol.h"

namespace telvo::shell {
namespace {

using web_process::ChannelRequest;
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

// A request for the clipboard's text, waiting for the clipboard's owner.
struct Asked {
  ChannelRef channel;
  std::uint32_t number;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  if (!text) text = "";  // no text on the clipboard: an empty paste
  const std::size_t size = std::strlen(text);
  answer(asked->channel, asked->number, size <= kMaxChannelBytes ? text : nullptr, size);
}

// Whether the view takes the guard's word (protocol.h).
bool take_ticket(WebKitWebView* view, const ChannelRequest& request) {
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
    case web_process::kTicketOpen:
      return tickets->begin(request.number, PageTickets::Action::Open, grant, sent, now);
    case web_process::kTicketAct:
      if (own) return false;
      tickets->acted_in_other_document(now);
      return true;
    default:
      return false;
  }
}

// One whole request, answered at once or, for the clipboard's text, once its
// owner has answered; a request the view does not take is refused at once, so
// that no guard waits for it. The program's own documents alone copy and
// paste: only a view with an own origin takes their requests.
void handle(const ChannelRef& channel, const ChannelRequest& request, std::string bytes) {
  WebKitWebView* view = view_of_page(*channel, request.page);
  const bool own = view && !webview_own_origin(view).empty();
  bool taken = false;
  switch (request.kind) {
    case web_process::kAskTicket:
      taken = view && take_ticket(view, request);
      break;
    case web_process::kAskClipboardText:
      if (!own) break;
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text,
                                 new Asked{channel, request.number});
      return;
    case web_process::kAskClipboardWrite:
      taken = own && g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
      if (taken) {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), bytes.data(),
                               static_cast<gint>(bytes.size()));
      }
      break;
    default:
      break;
  }
  answer(channel, request.number, taken ? "" : nullptr, 0);
}

gboolean on_readable(GSocket* socket, GIOCondition, gpointer data) {
  const ChannelRef channel = *static_cast<ChannelRef*>(data);
  char buffer[64 * 1024];
  GError* error = nullptr;
  const gssize got = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
  if (got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_error_free(error);
    return G_SOURCE_CONTINUE;
  }
  if (error) g_error_free(error);
  if (got <= 0) {
    channel->close();  // the web process's end is closed
    return G_SOURCE_REMOVE;
  }
  channel->incoming.append(buffer, static_cast<std::size_t>(got));
  while (channel->incoming.size() >= sizeof(ChannelRequest)) {
    ChannelRequest request;
    std::memcpy(&request, channel->incoming.data(), sizeof request);
    if (request.size > kMaxChannelBytes) {
      channel->close();
      return G_SOURCE_REMOVE;
    }
    if (channel->incoming.size() < sizeof request + request.size) break;
    std::string bytes = channel->incoming.substr(sizeof request, request.size);
    channel->incoming.erase(0, sizeof request + request.size);
    handle(channel, request, std::move(bytes));
    if (channel->closed) return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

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
  return ends[1];
}

}  // namespace telvo::shell
