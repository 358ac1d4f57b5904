// The permission check that the IPC bridge runs before every command: the
// grant table of the application context decides whether the calling web
// view, showing the calling page, may invoke the command at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/app_context.h"
#include "url/url.h"

namespace telvo::shell {

// The kind of page that made a call: one of our app pages (served by the
// app-page scheme), or a remote page with its full address.
class CallerOrigin {
 public:
  static CallerOrigin app_page();
  // An address that does not parse is kept as a remote page that no grant
  // admits.
  static CallerOrigin remote(std::string_view page_url);
  static CallerOrigin remote(url::Url page_url);

  bool is_app_page() const { return app_page_; }
  // The remote page's address; none for an app page or an unparsable
  // address.
  const std::optional<url::Url>& page_url() const { return page_url_; }

 private:
  bool app_page_ = false;
  std::optional<url::Url> page_url_;
};

struct GrantDecision {
  // The grant entries that admit the call (they live in the context); empty
  // when refused.
  std::vector<const manifest::GrantEntry*> entries;
  // "Command <name> not allowed by ACL" when refused, else empty.
  std::string refusal;

  bool allowed() const { return !entries.empty(); }
};

// Whether `webview_label`, showing a page of `origin`, may invoke `command`
// (the name exactly as invoked). No lock, no logging.
GrantDecision check_grant(const manifest::AppContext& context, std::string_view command,
                          std::string_view webview_label, const CallerOrigin& origin);

}  // namespace telvo::shell
