/*
 * Decides whether a call may run by keeping, from the command's grant entries in the context, each
 * one whose origin rule and label patterns both admit the caller; the kept pointers live only as
 * long as the context does.
 */
#include "shell/ipc/grant_check.h"

#include <algorithm>

namespace telvo::shell {

CallerOrigin CallerOrigin::app_page() {
  CallerOrigin origin;
  origin.app_page_ = true;
  return origin;
}

CallerOrigin CallerOrigin::remote(std::string_view page_url) {
  CallerOrigin origin;
  origin.page_url_ = url::Url::parse(page_url);
  return origin;
}

CallerOrigin CallerOrigin::remote(url::Url page_url) {
  CallerOrigin origin;
  origin.page_url_ = std::move(page_url);
  return origin;
}

namespace {

bool origin_fits(const manifest::GrantEntry& entry, const CallerOrigin& origin) {
  // An entry without a remote rule admits only app pages; one with a rule admits only a remote
  // page whose parsed address it matches.
  if (!entry.remote) return origin.is_app_page();
  return !origin.is_app_page() && origin.page_url() && entry.remote->matches(*origin.page_url());
}

bool label_fits(const manifest::GrantEntry& entry, std::string_view label) {
  // An entry with no webview patterns admits no view.
  return std::any_of(
      entry.webviews.begin(), entry.webviews.end(),
      [label](const manifest::GlobPattern& pattern) { return pattern.matches(label); });
}

}  // namespace

GrantDecision check_grant(const manifest::AppContext& context, std::string_view command,
                          std::string_view webview_label, const CallerOrigin& origin) {
  GrantDecision decision;
  const auto& grants = context.permissions().grants;
  if (const auto found = grants.find(command); found != grants.end()) {
    for (const manifest::GrantEntry& entry : found->second) {
      if (origin_fits(entry, origin) && label_fits(entry, webview_label)) {
        decision.entries.push_back(&entry);
      }
    }
  }
  // No entries for the command, or none that fit, means refusal.
  if (decision.entries.empty()) {
    decision.refusal = "Command " + std::string(command) + " not allowed by ACL";
  }
  return decision;
}

}  // namespace telvo::shell
