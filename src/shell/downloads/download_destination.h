// The destination the shell proposes for every download of its web views: a
// free, plain name (shell/downloads/download_name.h) reserved in the user's download
// folder (shell/downloads/download_file.h). The file is created with the user's usual
// mode and gets that mode again when WebKit has moved the finished download
// into place, as the program itself runs with a private file mask
// (files/process_umask.h). A failed download leaves nothing behind but what
// WebKit removes itself: at most the empty file that was reserved for it.
#pragma once

#include <webkit2/webkit2.h>

namespace telvo::shell {

// Takes over the destination of a download that has just started: connects
// to its "decide-destination", "failed" and "finished" signals. Call it from
// the web context's "download-started" handler, before anything else sees the
// download, on the main thread. When no file can be reserved the download is
// cancelled (WebKit's own choice could delete a file of the user's).
void propose_download_destination(WebKitDownload* download);

// Cancels a download that has just started, when it asks for its
// destination: WebKit has written nothing by then and writes nothing after.
// Call it from the "download-started" handler instead of
// propose_download_destination().
void cancel_download_before_writing(WebKitDownload* download);

}  // namespace telvo::shell
