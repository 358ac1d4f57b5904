// The desktop-notification client: Notify calls to the session's
// org.freedesktop.Notifications service, and the wait for what became of one
// notification (ActionInvoked or NotificationClosed for its id).
//
//   auto sent = send_desktop_notification({.summary = "Başlık", .body = "Gövde",
//                                          .actions = {{"default", "Aç"}}});
//   if (!sent) log(sent.error());
//   if (auto response = wait_for_response(*sent)) handle(*response);
//
// All notifications share one private connection to the session bus and one
// signal subscription, served by one thread of the client's own. Each waiting
// thread blocks on its own id only. When the connection closes (the bus goes
// away), every wait ends without a response, and the next notification opens
// a new connection; when the service that showed a notification leaves the
// bus, the waits for its notifications end the same way. No call here runs
// on the main thread's loop: callable from any thread, blocking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

// The outcome of one desktop notification.
struct DefaultAction {
  bool operator==(const DefaultAction&) const = default;
};
// An action other than "default".
struct NotificationAction {
  std::string key;
  bool operator==(const NotificationAction&) const = default;
};
// NotificationClosed: 1 expired, 2 dismissed, 3 closed by CloseNotification,
// any other value as received.
struct NotificationClosed {
  std::uint32_t reason = 0;
  bool operator==(const NotificationClosed&) const = default;
};
using NotificationResponse = std::variant<DefaultAction, NotificationAction, NotificationClosed>;

// What a notification shows, as plain text. The rest of the Notify call is
// fixed: the application name "Telvo Desktop", the icon "telvo-desktop", no
// replaced notification, urgency normal, the desktop entry "telvo-desktop"
// and the server's default timeout.
struct NotificationContent {
  std::string summary;
  // Sent escaped to a service that reads markup in the body, so that what a
  // page wrote there is shown as the characters it wrote.
  std::string body;
  // (key, label) pairs, in order.
  std::vector<std::pair<std::string, std::string>> actions;
};

// How the notification service reads a notification's body.
enum class BodyFormat { Plain, Markup };

// The format a service reads, from its GetCapabilities answer (as): Markup
// when the list holds "body-markup". None for an answer of another type.
std::optional<BodyFormat> body_format_from_capabilities(GVariant* capabilities);

// The body as the service must receive it to show `text` as it is: for a
// service that reads markup, &, <, >, ' and " are written as entities (as
// g_markup_escape_text does). Text that is not UTF-8 gets U+FFFD first.
std::string body_for_service(std::string_view text, BodyFormat format);

// The Notify arguments for the content, type (susssasa{sv}i). The summary is
// plain text for every service and is sent as it is.
GVariantPtr notify_arguments(const NotificationContent& content,
                             BodyFormat format = BodyFormat::Plain);

// The response that a signal of the notification interface carries for
// `id`: ActionInvoked (u id, s key) or NotificationClosed (u id, u reason).
// None for another id, another member or parameters of another type.
std::optional<NotificationResponse> response_from_signal(std::string_view member,
                                                         GVariant* parameters, std::uint32_t id);

// A notification the service has accepted.
class SentNotification {
 public:
  struct Wait;
  SentNotification(std::uint32_t id, std::shared_ptr<Wait> wait)
      : id_(id), wait_(std::move(wait)) {}
  std::uint32_t id() const { return id_; }
  const std::shared_ptr<Wait>& wait() const { return wait_; }

 private:
  std::uint32_t id_;
  std::shared_ptr<Wait> wait_;
};

// Sends Notify. Fails with the error text when there is no session bus, no
// notification service or the service answers with an error. The service's
// capabilities are asked for once per owner of its name; when they cannot be
// read, the body is sent escaped.
Result<SentNotification> send_desktop_notification(const NotificationContent& content);

// Blocks until the notification's first ActionInvoked or NotificationClosed
// from the service that showed it. None when the connection closed or the
// service left the bus first. Signals for other ids, or from any other
// sender, are skipped.
std::optional<NotificationResponse> wait_for_response(const SentNotification& sent);

// Calls a method on the session bus over the same connection and waits for
// the reply; `fd` (when not negative) is passed as the call's one Unix file
// descriptor (the caller keeps its own). A floating `parameters` is taken
// over. The error text on failure.
Result<void> call_on_session_bus(const char* destination, const char* path,
                                 const char* interface_name, const char* method,
                                 GVariant* parameters, int fd = -1);

}  // namespace telvo::shell
