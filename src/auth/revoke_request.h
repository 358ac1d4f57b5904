// Asking the CRM to revoke the device token: DELETE on the token's address,
// with the token as the bearer credential.
//
//   if (auto url = revoke_url(crm_url, id)) send_token_revoke_request(*url, token);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "url/url.h"

namespace telvo::auth {

// The whole request may take this long: connecting, TLS, sending, the answer.
inline constexpr std::chrono::milliseconds kRevokeTimeout = std::chrono::seconds(10);

// "/api/user/security/tokens/<id>" directly under the CRM address's origin:
// its scheme, host and port stay, its path, query and fragment are replaced,
// and no user name or password is carried over (the bearer token is the only
// credential sent). Fails for an address that cannot take an absolute path
// (no host, an opaque path) or whose scheme is neither http nor https.
Result<url::Url> revoke_url(const url::Url& crm_url, std::int64_t id);

// Sends DELETE to `url` with "Authorization: Bearer <token>" and
// "Accept: application/json", no body, and waits for it on this thread for at
// most `timeout`. The HTTP status of the answer, or the failure's text
// (curl's, which never holds a header). No redirect is followed; only http
// and https are spoken; nothing is logged.
Result<long> send_token_revoke_request(const url::Url& url, const std::string& token,
                                       std::chrono::milliseconds timeout = kRevokeTimeout);

}  // namespace telvo::auth
