/*
 * Bridges WebKit page notifications to desktop notifications for the CRM tab. On the main thread,
 * on_show_notification logs the page's texts and drops the notification when muted. Otherwise it
 * keeps a reference in a map by id and starts a thread running page_notification_thread, which
 * sends the desktop notification and waits for the response. A click is posted back as
 * forward_notification_click, which raises the window, activates the CRM tab and passes the click
 * to the kept object. The page's closed signal removes the entry, and other tabs get a handler
 * that closes their notifications instead.
 */
#include "notify/notification_bridge.h"

#include <unordered_map>
#include <utility>

#include "log/log.h"
#include "notify/mute.h"
#include "notify/notification_thread.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "state/labels.h"
#include "tabs/tab_webview.h"

namespace telvo::notify {
namespace {

constexpr const char* kClickLabel = "Aç";
constexpr const char* kUntitled = "Telvo";

// The page notifications that are shown, by the web view's id. Main thread
// only; never freed, so no notification is released after GTK has gone.
std::unordered_map<std::uint64_t, shell::GObjectPtr<WebKitNotification>>& page_notifications() {
  // The map is allocated with new and never deleted, so no static destructor unreferences WebKit
  // objects at process exit.
  static auto* kept = new std::unordered_map<std::uint64_t, shell::GObjectPtr<WebKitNotification>>;
  return *kept;
}

// Destroy notifier for the AppHandle copy given to each show-notification connection, so the copy
// lives exactly as long as the connection.
void release_handle(gpointer data, GClosure*) { delete static_cast<shell::AppHandle*>(data); }

std::string text_or(const gchar* text, const char* fallback) {
  return text ? std::string(text) : std::string(fallback);
}

}  // namespace

void attach_notification_bridge(WebKitWebView* view, const shell::AppHandle& app) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // The handle is copied to the heap because the signal can fire long after the caller's reference
  // is gone; release_handle deletes it when the handler is disconnected.
  g_signal_connect_data(view, "show-notification", G_CALLBACK(on_show_notification),
                        new shell::AppHandle(app), release_handle, GConnectFlags{});
  TELVO_INFO(log::kTargetNotify, "bildirim köprüsü takıldı");
}

void attach_notification_bridge_to(const shell::AppHandle& app, const std::string& label) {
  const bool queued = shell::with_webview(
      app, label, [app](WebKitWebView* view) { attach_notification_bridge(view, app); });
  if (!queued) {
    TELVO_WARN(log::kTargetNotify, "bildirim köprüsü takılamadı",
               {"error", "web görünümü bulunamadı"});
  }
}

void attach_notification_refusal(WebKitWebView* view, const std::string& label) {
  // The label is copied to the heap for the log line, and the lambda notifier frees it when the
  // connection goes.
  g_signal_connect_data(
      view, "show-notification", G_CALLBACK(on_other_tab_notification), new std::string(label),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
}

gboolean on_other_tab_notification(WebKitWebView*, WebKitNotification* notification,
                                   gpointer label) {
  TELVO_DEBUG(log::kTargetNotify, "sayfa bildirimi yalnızca CRM sekmesinde gösterilir",
              {"tab", *static_cast<const std::string*>(label)},
              {"id", webkit_notification_get_id(notification)});
  // The page learns that its notification is over, as when a user closes it.
  webkit_notification_close(notification);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_notification_permission_request_get_type())) {
    TELVO_DEBUG(log::kTargetNotify, "bildirim izni verildi");
    webkit_permission_request_allow(request);
    return TRUE;
  }
  TELVO_DEBUG(log::kTargetNotify, "bildirim dışı izin isteği reddedildi",
              {"kind", G_OBJECT_TYPE_NAME(request)});
  return FALSE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                              gpointer app_handle) {
  const shell::AppHandle& app = *static_cast<shell::AppHandle*>(app_handle);
  const std::uint64_t id = webkit_notification_get_id(notification);
  std::string title = text_or(webkit_notification_get_title(notification), kUntitled);
  std::string body = text_or(webkit_notification_get_body(notification), "");
  const gchar* tag = webkit_notification_get_tag(notification);
  // The page chooses these texts: they are written quoted, so they cannot
  // pass for records of their own.
  TELVO_INFO(log::kTargetNotify, "sayfa bildirimi gösteriliyor", {"id", id},
             {"title", log::quoted(title)}, {"body_len", body.size()}, {"body", log::quoted(body)},
             tag ? log::Field("tag", log::quoted(tag)) : log::Field("tag", "none"));

  if (notifications_muted(app)) {
    TELVO_DEBUG(log::kTargetNotify, "bildirim susturuldu", {"id", id});
    // A muted notification is neither kept nor sent, and the page's object is not closed;
    // returning TRUE still keeps WebKit from showing it.
    return TRUE;
  }

  // insert_or_assign replaces an earlier notification under the same id and drops the map's
  // reference to the old object.
  page_notifications().insert_or_assign(id,
                                        shell::GObjectPtr<WebKitNotification>::ref(notification));
  // Disconnecting first keeps a single closed handler on the object when show-notification fires
  // again for it.
  g_signal_handlers_disconnect_by_func(notification,
                                       reinterpret_cast<gpointer>(on_notification_closed), nullptr);
  g_signal_connect(notification, "closed", G_CALLBACK(on_notification_closed), nullptr);

  // Only the texts and the id go to the thread; the WebKitNotification itself never leaves the
  // main thread.
  auto started = start_notification_thread(
      [notification = PageNotification{app, std::move(title), std::move(body), id}]() mutable {
        page_notification_thread(std::move(notification));
      });
  if (!started) {
    TELVO_WARN(log::kTargetNotify, "OS bildirimi gösterilemedi", {"error", started.error()});
  }
  return TRUE;
}

void on_notification_closed(WebKitNotification* notification, gpointer) {
  auto& kept = page_notifications();
  auto it = kept.find(webkit_notification_get_id(notification));
  // A newer notification may have taken over the id: only this object's own
  // entry goes.
  if (it != kept.end() && it->second.get() == notification) kept.erase(it);
}

void page_notification_thread(PageNotification notification) {
  // The one action uses the key "default", which on_page_notification_action counts as a click.
  auto sent = shell::send_desktop_notification(
      {notification.title, notification.body, {{"default", kClickLabel}}});
  if (!sent) {
    TELVO_WARN(log::kTargetNotify, "OS bildirimi gösterilemedi", {"error", sent.error()});
    return;
  }
  if (auto response = shell::wait_for_response(*sent)) {
    on_page_notification_action(notification.app, notification.id, *response);
  }
}

void on_page_notification_action(const shell::AppHandle& app, std::uint64_t id,
                                 const shell::NotificationResponse& response) {
  // A click arrives either as DefaultAction or as the "default" action key, and both count.
  const bool clicked = std::holds_alternative<shell::DefaultAction>(response) ||
                       (std::holds_alternative<shell::NotificationAction>(response) &&
                        std::get<shell::NotificationAction>(response).key == "default");
  if (!clicked) return;
  // Once the event loop has ended the click has nowhere to go.
  static_cast<void>(app.post([app, id] { forward_notification_click(app, id); }));
}

void forward_notification_click(const shell::AppHandle& app, std::uint64_t id) {
  // Un-minimise, show and focus, as a second start does; a missing window
  // is skipped.
  static_cast<void>(shell::window_action(app, labels::kMainWindow, shell::WindowAction::Raise));
  // The CRM tab is activated even when the notification is no longer kept, so a click always
  // brings the user back to the CRM.
  tabs::activate_tab(app, std::string(labels::kCrm));
  auto& kept = page_notifications();
  auto it = kept.find(id);
  // A notification the page has already closed was erased by on_notification_closed, so only the
  // window and the tab change.
  if (it == kept.end()) return;
  TELVO_DEBUG(log::kTargetNotify, "bildirim tıklaması sayfaya iletildi", {"id", id});
  // The page may close the notification from its click handler: keep a
  // reference of our own across the call.
  const auto notification = shell::GObjectPtr<WebKitNotification>::ref(it->second.get());
  webkit_notification_clicked(notification.get());
}

}  // namespace telvo::notify
