#include "tabs/new_window_bridge.h"

#include <string>
#include <utility>
#include <variant>

#include "external/open_external.h"
#include "log/log.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "tabs/tab_webview.h"

namespace telvo::tabs {
namespace {}  // namespace

NewWindowTarget classify_new_window_request(const url::Url& crm_url, std::string_view uri) {
  if (uri.empty() || uri == "about:blank") return {NewWindowKind::Blank, std::nullopt};
  auto url = url::Url::parse(uri);
  if (!url) return {NewWindowKind::Unparsable, std::nullopt};
  const bool same = url::same_origin(*url, crm_url);
  return {same ? NewWindowKind::SameOrigin : NewWindowKind::Elsewhere, std::move(*url)};
}

WebKitWebView* on_new_window_request(const shell::AppHandle& app, WebKitWebView* view,
                                     const std::string& uri) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return nullptr;
  const NewWindowTarget target = classify_new_window_request(state->config.crm_url, uri);
  switch (target.kind) {
    case NewWindowKind::Unparsable:
      return nullptr;
    case NewWindowKind::Elsewhere:
      external::open_external(*target.url);
      return nullptr;
    case NewWindowKind::Blank:
    case NewWindowKind::SameOrigin:
      break;
  }

  // WebKit loads the requested page into the view it is answered; the tab
  // itself loads nothing (see create_tab_webview).
  TabSpec spec{.start_url = "about:blank",
               .title = std::nullopt,
               .opener = shell::GObjectPtr<WebKitWebView>::ref(view),
               .activate = true,
               .guard_navigation = target.kind == NewWindowKind::SameOrigin,
               .kind = TabKind::Extra};
  auto made = create_tab_webview(app, std::move(spec));
  if (!made) {
    TELVO_WARN(log::kTargetTabs, "yeni sekme açılamadı", {"error", made.error()});
    return nullptr;
  }

  // WebKit takes no reference of its own; the window's box keeps the view.
  return shell::find_webview(app, (*made));
}

void attach_new_window_bridge(const shell::AppHandle& app, shell::WebViewHooks& hooks) {
  hooks.new_window = [app](WebKitWebView* view, const std::string& uri) {
    return on_new_window_request(app, view, uri);
  };
}

}  // namespace telvo::tabs
