// What a tab web view may show: the CRM's origin, the shell's app pages and
// "about:" pages. Everything else goes to the desktop's default handler.
#pragma once

#include <string_view>

#include "url/url.h"

namespace telvo::external {

// True when a tab guarded by `crm_url` may navigate to `url`: any "about:"
// page, any address of the app-page scheme, and "http"/"https" addresses
// whose scheme, host (as text) and port (the scheme's default filled in)
// equal the CRM address's. User name, password, path, query and fragment
// play no part. The shell serves its app pages only under its own scheme,
// never over http, so no http host counts as an app page.
bool stays_in_tab(const url::Url& crm_url, const url::Url& url);

// The decision for one navigation of a guarded tab: true lets it happen;
// otherwise the address goes to open_external (which refuses schemes it
// does not hand out) and the tab refuses it.
bool navigation_policy(const url::Url& crm_url, const url::Url& url);

// The form the shell calls with the address text of a navigation: an address
// that does not parse is refused and handed to nobody.
bool navigation_policy_shim(const url::Url& crm_url, std::string_view url_text);

}  // namespace telvo::external
