/*
 * Points each WebKit download at a file reserved in the download folder, or cancels it.
 * propose_download_destination attaches one Reservation to the download as object data, which
 * frees it with the download, and hands it to three handlers. decide-destination reserves the file
 * and gives WebKit its URI, failed marks the reservation, and finished either releases the
 * still-empty reserved file or restores the user's file mode. cancel_download_before_writing only
 * cancels at decide-destination. A failure to reserve cancels the download instead of leaving the
 * choice to WebKit.
 */
#include "shell/downloads/download_destination.h"

#include <optional>
#include <string>
#include <variant>

#include "files/process_umask.h"
#include "log/log.h"
#include "shell/core/glib_ptr.h"
#include "shell/downloads/download_file.h"
#include "shell/downloads/download_name.h"

namespace telvo::shell {
namespace {

constexpr char kReservationKey[] = "telvo-download-reservation";

// What the signals of one download share; owned by the download.
struct Reservation {
  std::optional<ReservedDownload> file;
  // Set by "failed"; on_finished reads it to choose between releasing the file and restoring its
  // mode.
  bool failed = false;
};

void free_reservation(gpointer data) { delete static_cast<Reservation*>(data); }

void refuse(WebKitDownload* download, const std::string& error) {
  TELVO_WARN(log::kTargetDownload, "indirme için dosya ayrılamadı", {"error", error});
  webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& reservation = *static_cast<Reservation*>(data);
  const std::filesystem::path folder = download_folder();
  if (auto made = make_download_folder(folder, files::user_folder_mode()); !made) {
    refuse(download, made.error());
    // Returning TRUE stops further handling of the signal, so after the cancel no other
    // destination is chosen.
    return TRUE;
  }
  // A null suggestion becomes empty, which download_file_name turns into its fallback name.
  auto reserved = reserve_download_file(folder, download_file_name(suggested ? suggested : ""),
                                        files::user_file_mode());
  if (!reserved) {
    refuse(download, reserved.error());
    return TRUE;
  }
  reservation.file = std::move(*reserved);
  // The destination is a URI, as WebKit's own choice would have been.
  GCharPtr uri(g_filename_to_uri(reservation.file->path.c_str(), nullptr, nullptr));
  if (!uri) {
    // The file is released before the cancel, so a failed conversion leaves no empty file behind.
    // The reset then keeps on_finished from touching it.
    release_reserved_download(*reservation.file);
    reservation.file.reset();
    refuse(download, "dosya adı adrese çevrilemedi");
    return TRUE;
  }
  // The reserved file is empty and ours; WebKit replaces it with the download.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Reservation*>(data)->failed = true;
}

// "finished" follows "failed" too.
void on_finished(WebKitDownload*, gpointer data) {
  const auto& reservation = *static_cast<Reservation*>(data);
  // No file means decide-destination refused or never ran, so nothing was created.
  if (!reservation.file) return;
  if (reservation.failed) {
    release_reserved_download(*reservation.file);
  } else {
    // On success the saved file gets the user's file mode again.
    set_download_mode(reservation.file->path, files::user_file_mode());
  }
}

gboolean on_decide_destination_cancel(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

}  // namespace

void cancel_download_before_writing(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_cancel),
                   nullptr);
}

void propose_download_destination(WebKitDownload* download) {
  // The object data owns the Reservation: free_reservation runs when the download is finalized,
  // after its signals.
  auto* reservation = new Reservation;
  g_object_set_data_full(G_OBJECT(download), kReservationKey, reservation, free_reservation);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), reservation);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), reservation);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), reservation);
}

}  // namespace telvo::shell
