// The notification bridge of the CRM tab: the page's web notifications become
// desktop notifications (unless muted), and a click on one brings the user
// back to the page, whose notification object then sees the click.
//
// Only the main thread runs the handlers and keeps the shown page
// notifications; each desktop notification waits on a thread of its own,
// which reaches back only by posting forward_notification_click.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

#include "shell/core/application.h"
#include "shell/notifications/desktop_notifications.h"

namespace telvo::notify {

// What the bridge hands to a page notification's thread.
struct PageNotification {
  shell::AppHandle app;
  std::string title;
  std::string body;
  std::uint64_t id = 0;
};

// Connects the handlers below to the CRM tab's view. Main thread.
void attach_notification_bridge(WebKitWebView* view, const shell::AppHandle& app);

// Attaches the bridge to the view labelled `label` on the main thread (at
// once there, else queued); when that view cannot be reached, logs WARN
// "bildirim köprüsü takılamadı" and the tab works without notifications.
void attach_notification_bridge_to(const shell::AppHandle& app, const std::string& label);

// Every tab but the CRM tab: a page notification is never shown on the
// desktop. The CRM's origins hold the notification permission in every tab
// (it is granted on the web context the tabs share), so without a handler of
// its own another tab's notification would reach the desktop by WebKit's own
// means, past the mute and without the CRM tab's click path. Main thread,
// when the tab's view is made.
void attach_notification_refusal(WebKitWebView* view, const std::string& label);

// Closes the notification and logs DEBUG "sayfa bildirimi yalnızca CRM
// sekmesinde gösterilir" with the tab's label. Always true.
gboolean on_other_tab_notification(WebKitWebView* view, WebKitNotification* notification,
                                   gpointer label);

// Grants the notification permission; every other request is left to
// WebKit's default handling, which refuses it.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data);

// Logs the notification, checks the mute, keeps the notification and starts
// its thread. Always true: WebKit never shows one by its own means.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                              gpointer app_handle);

// Forgets the page's notification once the page has closed it.
void on_notification_closed(WebKitNotification* notification, gpointer data);

// Body of a page notification's thread: Notify, then wait for its outcome.
void page_notification_thread(PageNotification notification);

// A click (the default action) posts forward_notification_click to the main
// thread; closing or other actions do nothing.
void on_page_notification_action(const shell::AppHandle& app, std::uint64_t id,
                                 const shell::NotificationResponse& response);

// Main thread: raises the main window, activates the CRM tab and delivers the
// click to the page's notification object when the page still has it.
void forward_notification_click(const shell::AppHandle& app, std::uint64_t id);

}  // namespace telvo::notify
