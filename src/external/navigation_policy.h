// What a tab web view may show: the CRM's origin, the shell's app pages when
// the shell puts them there, and "about:" pages. Everything else goes to the
// desktop's default handler: a mail or phone address only when a person
// asked for it.
#pragma once

#include <string_view>

#include "shell/views/navigation_request.h"
#include "url/url.h"

namespace telvo::external {

// True when a tab guarded by `crm_url` may navigate to `url`: any "about:"
// page, any address of the app-page scheme, and "http"/"https" addresses
// whose scheme, host (as text) and port (the scheme's default filled in)
// equal the CRM address's. User name, password, path, query and fragment
// play no part. The shell serves its app pages only under its own scheme,
// never over http, so no http host counts as an app page.
bool stays_in_tab(const url::Url& crm_url, const url::Url& url);

// The decision for one navigation of a guarded tab: true lets it happen.
// An app page stays only when the shell loads it or the tab returns to it
// through its history: a page never sends a tab to the shell's own pages.
// Any other refused address goes to open_external (which refuses schemes it
// does not hand out and bounds how often it starts the opener), except an
// address that is not a web address ("mailto:", "tel:") without a person's
// gesture: that one is only logged.
bool navigation_policy(const url::Url& crm_url, const url::Url& url,
                       const shell::NavigationRequest& request);

// The form the shell calls: an address that does not parse is refused and
// handed to nobody.
bool navigation_policy_shim(const url::Url& crm_url, const shell::NavigationRequest& request);

}  // namespace telvo::external
