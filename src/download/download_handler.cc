/*
 * Links each WebKit download to the download event handler. The request event is sent at once. A
 * per-download Outcome, owned by the download object, records whether "failed" fired, so that the
 * "finished" handler can report success or failure with the saved path.
 */
#include "download/download_handler.h"

#include <optional>
#include <string>

#include "download/download_event.h"
#include "shell/core/glib_ptr.h"

namespace telvo::download {
namespace {

constexpr char kOutcomeKey[] = "telvo-download-outcome";

// What the download's signals share; owned by the download.
struct Outcome {
  bool failed = false;
};

void free_outcome(gpointer data) { delete static_cast<Outcome*>(data); }

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // A missing request or URI gives an empty string.
  return uri ? uri : "";
}

// The file the download was saved to: its destination URI as a path.
std::optional<std::filesystem::path> saved_path(WebKitDownload* download) {
  const gchar* destination = webkit_download_get_destination(download);
  if (!destination) return std::nullopt;
  // The destination is a URI. g_filename_from_uri gives null for a URI that is not a local file,
  // which leaves no path.
  shell::GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::filesystem::path(path.get());
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Outcome*>(data)->failed = true;
}

// "finished" follows "failed" too.
void on_finished(WebKitDownload* download, gpointer data) {
  // failed stays false unless on_failed has run for this same download.
  const auto& outcome = *static_cast<Outcome*>(data);
  on_download_event(
      webkit_download_get_web_view(download),
      DownloadFinished{download_url(download), saved_path(download), !outcome.failed});
}

}  // namespace

void on_tab_download(WebKitWebView* view, WebKitDownload* download) {
  on_download_event(view, DownloadRequested{download_url(download), saved_path(download)});
  auto* outcome = new Outcome;
  // Storing the Outcome as object data with free_outcome ties its lifetime to the download. The
  // pointer both handlers share then stays valid while the download lives, and it is freed with
  // it.
  g_object_set_data_full(G_OBJECT(download), kOutcomeKey, outcome, free_outcome);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), outcome);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), outcome);
}

}  // namespace telvo::download
