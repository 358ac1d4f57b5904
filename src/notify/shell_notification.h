// The shell's own desktop notifications (finished and failed downloads).
// They are never muted. One with a file carries the action "Klasörde
// Göster", which shows the file in the file manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/notifications/desktop_notifications.h"

namespace telvo::notify {

// What show_shell_notification hands to the notification's thread.
struct ShellNotification {
  std::string title;
  std::string body;
  std::optional<std::filesystem::path> path;
};

// The desktop notification for it: with a path, the default action labelled
// "Klasörde Göster"; without one, no action.
shell::NotificationContent shell_notification_content(const ShellNotification& notification);

// Logs and starts the notification's thread; returns at once. Any thread.
void show_shell_notification(std::string title, std::string body,
                             std::optional<std::filesystem::path> path);

// Body of the thread: Notify; with a path, wait for the outcome.
void shell_notification_thread(ShellNotification notification);

// The default action (and only that key) reveals the file; closing does
// nothing.
void on_download_notification_action(const std::filesystem::path& path,
                                     const shell::NotificationResponse& response);

// Shows the file selected in the file manager when `key` is "default":
// FileManager1.ShowItems, else the desktop portal's OpenDirectory; WARN
// "klasör açılamadı" when both fail.
void reveal_in_folder(const std::filesystem::path& path, const std::string& key);

}  // namespace telvo::notify
