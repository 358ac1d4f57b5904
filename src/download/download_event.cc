/*
 * Turns download events into log entries and desktop notifications. Only DownloadFinished does
 * anything; a DownloadRequested is allowed and passes silently. Notification texts use only the
 * file and folder names, made valid UTF-8, with fixed fallback words when a name is missing. The
 * log gets the full path.
 */
#include "download/download_event.h"

#include "log/log.h"
#include "shell/core/glib_ptr.h"

namespace telvo::download {
namespace {

constexpr const char* kFallbackName = "dosya";
constexpr const char* kFailedWithoutPath = "Dosya";
constexpr const char* kFallbackFolder = "indirme klasörü";

std::string lossy_utf8(const std::string& bytes) {
  shell::GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.str();
}

// The path's last component, none when it has none ("/", "dir/", "").
std::optional<std::string> last_component(const std::filesystem::path& path) {
  // For "dir/" the filename is empty, and for "/a/.." it is "..". Both give no name.
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return lossy_utf8(name);
}

}  // namespace

std::string download_display_name(const std::filesystem::path& path) {
  return last_component(path).value_or(kFallbackName);
}

std::string download_folder_name(const std::filesystem::path& path) {
  // "/home/u/Downloads/r.pdf" gives "Downloads". "/r.pdf" has the parent "/", whose filename is
  // empty, so the fallback is used.
  return last_component(path.parent_path()).value_or(kFallbackFolder);
}

notify::ShellNotification download_notification(const DownloadFinished& finished) {
  // Failure is tested before the path, so a failed download gives a body such as "r.pdf
  // indirilemedi." and no path.
  if (!finished.success) {
    const std::string name =
        finished.path ? download_display_name(*finished.path) : std::string(kFailedWithoutPath);
    return {"İndirme başarısız", name + " indirilemedi.", std::nullopt};
  }
  if (!finished.path) {
    return {"İndirme tamamlandı", "Dosya indirme klasörüne kaydedildi.", std::nullopt};
  }
  // The third field is the path, and only a successful download with a known path gets one.
  return {"İndirme tamamlandı",
          download_display_name(*finished.path) + " → " + download_folder_name(*finished.path),
          finished.path};
}

bool on_download_event(WebKitWebView*, const DownloadEvent& event) {
  const auto* finished = std::get_if<DownloadFinished>(&event);
  // Any event other than DownloadFinished returns true at once: the download is allowed, and
  // nothing is logged or shown.
  if (!finished) return true;
  if (!finished->success) {
    TELVO_WARN(log::kTargetDownload, "indirme başarısız",
               {"file", finished->path ? download_display_name(*finished->path)
                                       : std::string(kFailedWithoutPath)});
  } else if (!finished->path) {
    TELVO_INFO(log::kTargetDownload, "indirme tamamlandı (yol bilinmiyor)");
  } else {
    TELVO_INFO(log::kTargetDownload, "indirme tamamlandı",
               {"path", lossy_utf8(finished->path->native())});
  }
  notify::ShellNotification notification = download_notification(*finished);
  notify::show_shell_notification(std::move(notification.title), std::move(notification.body),
                                  std::move(notification.path));
  return true;
}

}  // namespace telvo::download
