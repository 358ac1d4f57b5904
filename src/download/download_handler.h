// The download hook of the tab web views: turns WebKit's download into the
// events of download_event.h.
#pragma once

#include <webkit2/webkit2.h>

namespace telvo::download {

// For WebViewHooks::download. Runs after the shell has taken over the
// download's destination (shell/downloads/download_destination.h), on the main thread:
// hands on_download_event the request now and the outcome when the download
// has ended.
void on_tab_download(WebKitWebView* view, WebKitDownload* download);

}  // namespace telvo::download
