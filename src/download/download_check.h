// Which downloads a tab lets start. A page inside the CRM page (a frame of
// another site, an advertisement) must not save files in the user's folder
// on its own: a download goes on when a person asked for it (a click or key
// press started it) or when the CRM's own origin made it, which covers the
// CRM page's exports that its scripts start after a request of their own.
#pragma once

#include <string_view>

#include "shell/views/navigation_request.h"
#include "url/url.h"

namespace telvo::download {

// True when a person asked for the download, or its address is of the CRM's
// origin (for a blob: address, the origin of the document that made it).
// An address with an opaque origin (data:, about:) or one that does not parse
// is nobody's: it needs a person.
bool download_allowed(std::string_view url, bool user_gesture, const url::Url& crm_url);

// The download check of every tab (shell/views/webview.h): download_allowed, and
// an INFO event (target telvo_desktop::download) for a refusal. Main thread.
bool check_tab_download(const url::Url& crm_url, const shell::DownloadRequest& request);

}  // namespace telvo::download
