#include "external/navigation_policy.h"

#include <cstdint>
#include <optional>

#include "external/open_external.h"
#include "log/log.h"
#include "shell/views/app_scheme.h"

namespace telvo::external {
namespace {

// The port written in the URL, else the scheme's default; none when the
// scheme has no default either.
std::optional<std::uint16_t> effective_port(const url::Url& url) {
  if (url.port()) return url.port();
  return url::default_port(url.scheme());
}

// Hosts compared as text; two URLs without a host are equal, one with and one
// without are not.
bool same_host(const url::Url& a, const url::Url& b) {
  if (a.has_host() != b.has_host()) return false;
  return a.host() == b.host();
}

}  // namespace

bool stays_in_tab(const url::Url& crm_url, const url::Url& url) {
  const std::string scheme = url.scheme();
  if (scheme == "about") return true;
  if (scheme == shell::kAppScheme) return true;
  if (scheme != "http" && scheme != "https") return false;
  return scheme == crm_url.scheme() && same_host(url, crm_url) &&
         effective_port(url) == effective_port(crm_url);
}

bool navigation_policy(const url::Url& crm_url, const url::Url& url,
                       const shell::NavigationRequest& request) {
  const std::string scheme = url.scheme();
  if (scheme == shell::kAppScheme) {
    if (request.from_shell || request.history) return true;
    TELVO_DEBUG(log::kTargetTabs, "uygulama sayfasına sayfa yönlendirmesi reddedildi");
    return false;
  }
  if (stays_in_tab(crm_url, url)) return true;
  if (is_external_scheme(scheme) && scheme != "http" && scheme != "https" &&
      !request.user_gesture) {
    TELVO_WARN(log::kTargetExternal, "kullanıcı hareketi olmadan dışarı açılmadı",
               {"scheme", scheme});
    return false;
  }
  open_external(url);
  return false;
}

bool navigation_policy_shim(const url::Url& crm_url, const shell::NavigationRequest& request) {
  const auto url = url::Url::parse(request.url);
  if (!url) return false;
  return navigation_policy(crm_url, *url, request);
}

}  // namespace telvo::external
