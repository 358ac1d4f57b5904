/*
 * Shows the shell's own desktop notifications, each on its own detached thread, and turns the
 * default action into revealing the file. show_shell_notification packs title, body and optional
 * path into a ShellNotification and moves it into the thread. The thread sends the notification
 * and blocks for the user's response only when a path exists. That response goes through
 * on_download_notification_action to reveal_in_folder, which tries the file manager's ShowItems
 * first and the desktop portal second.
 */
#include "notify/shell_notification.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "log/log.h"
#include "log/unique_fd.h"
#include "notify/notification_thread.h"
#include "shell/core/glib_ptr.h"

namespace telvo::notify {
namespace {

constexpr const char* kRevealLabel = "Klasörde Göster";

// The file manager's interface, and the desktop portal's when there is none.
Result<void> show_in_file_manager(const std::filesystem::path& path) {
  shell::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail("dosya adı adrese çevrilemedi");
  // The "^as" format takes a null-terminated string array, hence the trailing nullptr; the empty
  // second string is the startup id.
  const gchar* uris[] = {uri.get(), nullptr};
  return shell::call_on_session_bus("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems",
                                    g_variant_new("(^ass)", uris, ""));
}

Result<void> open_folder_through_portal(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO put in the file's place cannot hold the thread.
  log::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(std::strerror(errno));
  GVariantBuilder options;
  // The "h" value 0 is an index into the descriptors sent with the message, here the one fd passed
  // last; the empty first string means no parent window.
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  return shell::call_on_session_bus("org.freedesktop.portal.Desktop",
                                    "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.OpenURI", "OpenDirectory",
                                    g_variant_new("(sha{sv})", "", 0, &options), fd.get());
}

}  // namespace

shell::NotificationContent shell_notification_content(const ShellNotification& notification) {
  shell::NotificationContent content{notification.title, notification.body, {}};
  // Only a notification with a path gets the "default" action that reveal_in_folder acts on;
  // without one, clicking reveals nothing.
  if (notification.path) content.actions.emplace_back("default", kRevealLabel);
  return content;
}

void show_shell_notification(std::string title, std::string body,
                             std::optional<std::filesystem::path> path) {
  TELVO_INFO(log::kTargetNotify, "kabuk bildirimi", {"title", title});
  auto started =
      start_notification_thread([notification = ShellNotification{std::move(title), std::move(body),
                                                                  std::move(path)}]() mutable {
        shell_notification_thread(std::move(notification));
      });
  // When no thread starts, the notification is dropped and only logged; the caller is never told.
  if (!started) {
    TELVO_WARN(log::kTargetNotify, "kabuk bildirimi gösterilemedi", {"error", started.error()});
  }
}

void shell_notification_thread(ShellNotification notification) {
  auto sent = shell::send_desktop_notification(shell_notification_content(notification));
  if (!sent) {
    TELVO_WARN(log::kTargetNotify, "kabuk bildirimi gösterilemedi", {"error", sent.error()});
    return;
  }
  // Without a path there is nothing to act on, so the thread ends here instead of blocking on the
  // response.
  if (!notification.path) return;
  if (auto response = shell::wait_for_response(*sent)) {
    on_download_notification_action(*notification.path, *response);
  }
}

void on_download_notification_action(const std::filesystem::path& path,
                                     const shell::NotificationResponse& response) {
  // A DefaultAction and an action whose key is "default" both reveal; any other response falls
  // through and does nothing.
  if (std::holds_alternative<shell::DefaultAction>(response)) {
    reveal_in_folder(path, "default");
  } else if (const auto* action = std::get_if<shell::NotificationAction>(&response)) {
    reveal_in_folder(path, action->key);
  }
}

void reveal_in_folder(const std::filesystem::path& path, const std::string& key) {
  if (key != "default") return;
  auto shown = show_in_file_manager(path);
  if (shown) return;
  // The portal is tried only after ShowItems failed, and both error texts are joined with "; " in
  // the warning.
  auto opened = open_folder_through_portal(path);
  if (opened) return;
  TELVO_WARN(log::kTargetNotify, "klasör açılamadı",
             {"error", shown.error() + "; " + opened.error()});
}

}  // namespace telvo::notify
