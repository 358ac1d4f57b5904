/*
 * Decides whether a tab download may start, and logs each refusal with the origin of the address.
 */
#include "download/download_check.h"

#include <string>

#include "log/log.h"

namespace telvo::download {

bool download_allowed(std::string_view url, bool user_gesture, const url::Url& crm_url) {
  if (user_gesture) return true;
  const auto parsed = url::Url::parse(url);
  if (!parsed) return false;
  const std::string origin = parsed->origin();
  // An opaque origin serializes as "null", and it is refused even when the CRM's own origin is
  // also "null".
  return origin != "null" && origin == crm_url.origin();
}

bool check_tab_download(const url::Url& crm_url, const shell::DownloadRequest& request) {
  if (download_allowed(request.url, request.user_gesture, crm_url)) return true;
  // The origin is worked out again only for the log line; an address that does not parse is logged
  // as "null".
  std::string origin = "null";
  if (const auto parsed = url::Url::parse(request.url)) origin = parsed->origin();
  TELVO_INFO(log::kTargetDownload, "kullanıcı istemeden başlayan indirme reddedildi",
             {"origin", origin});
  return false;
}

}  // namespace telvo::download
