// The new-window bridge: a tab's page asks for a new window (a link with a
// target, window.open) and gets an extra tab when the request is blank or on
// the CRM origin; any other address goes to the desktop's default handler
// and no window opens.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "shell/core/application.h"
#include "shell/views/webview.h"
#include "url/url.h"

namespace telvo::tabs {

enum class NewWindowKind {
  // The empty address or exactly "about:blank": a tab that the opener fills.
  Blank,
  // An address of the CRM's origin: a tab that keeps to the CRM.
  SameOrigin,
  // Any other address that parses: the desktop's business, not a tab's.
  Elsewhere,
  // Not an absolute URL: nothing happens.
  Unparsable,
};

struct NewWindowTarget {
  NewWindowKind kind = NewWindowKind::Unparsable;
  // The parsed address for SameOrigin and Elsewhere.
  std::optional<url::Url> url;
};

// How a request for `uri` is answered when the CRM lives at `crm_url`.
// Origins are compared with the scheme's default port filled in; an opaque
// origin matches nothing.
NewWindowTarget classify_new_window_request(const url::Url& crm_url, std::string_view uri);

// The handler of WebKit's "create" request of a tab's view. Creates the
// extra tab synchronously (it runs on the main thread, where the shell
// carries out tab creation at once) and answers its view, which WebKit then
// loads the requested page into; null for no window.
WebKitWebView* on_new_window_request(const shell::AppHandle& app, WebKitWebView* view,
                                     const std::string& uri);

// Installs on_new_window_request as the view's new-window hook; the hook
// holds the application handle for as long as the view lives.
void attach_new_window_bridge(const shell::AppHandle& app, shell::WebViewHooks& hooks);

}  // namespace telvo::tabs
