// What becomes of a tab's download: every download is allowed where the
// shell puts it, and its end is logged and announced with a desktop
// notification (shown even while page notifications are muted).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "notify/shell_notification.h"

namespace telvo::download {

// A download is about to start; the shell has chosen its destination.
struct DownloadRequested {
  std::string url;
  std::optional<std::filesystem::path> destination;
};

// A download has ended, successfully or not.
struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// The name a notification shows for the file: the path's last component as
// UTF-8 (other bytes become U+FFFD), "dosya" when there is none.
std::string download_display_name(const std::filesystem::path& path);

// The last component of the path's parent folder, as above; "indirme
// klasörü" when there is none (a file under "/", a bare name).
std::string download_folder_name(const std::filesystem::path& path);

// The notification that announces a finished download (a failure first:
// a failed download with a path still hands no path on).
notify::ShellNotification download_notification(const DownloadFinished& finished);

// The download handler of every tab: logs a finished download and shows its
// notification. Always true (allow). Main thread.
bool on_download_event(WebKitWebView* view, const DownloadEvent& event);

}  // namespace telvo::download
