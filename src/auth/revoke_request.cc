/*
 * Builds the token's revoke address and sends a DELETE to it through a libcurl easy handle on the
 * calling thread. libcurl's global set-up runs once per process; the handle and header list are
 * freed by unique_ptr deleters on every return. The token is checked for header-breaking
 * characters before any header is built or any connection opened.
 */
#include "auth/revoke_request.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "common/curl_sockets.h"

namespace telvo::auth {
namespace {

// The trailing slash lets the id be appended directly: id 42 gives the path
// "/api/user/security/tokens/42".
constexpr std::string_view kTokensPath = "/api/user/security/tokens/";

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

// libcurl's process-wide set-up, once; it is reference-counted, so another
// user of libcurl in the process may call it too.
bool curl_ready() {
  static std::once_flag once;
  // A failed init is remembered, so later calls report failure without trying again.
  static CURLcode code = CURLE_FAILED_INIT;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

// The answer's body is not looked at.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// A line break or a NUL would end the header early and start another one (or
// another request) of the page's making.
bool fits_in_a_header(std::string_view value) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end the view at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<url::Url> revoke_url(const url::Url& crm_url, std::int64_t id) {
  const std::string scheme = crm_url.scheme();
  if (scheme != "http" && scheme != "https") return fail("CRM adresi http(s) değil");
  // Parsing an absolute path against the CRM address replaces its path, query and fragment while
  // keeping scheme, host and port.
  auto joined = url::Url::parse(std::string(kTokensPath) + std::to_string(id), &crm_url);
  if (!joined) return joined.failure();
  joined->clear_credentials();
  return joined;
}

Result<long> send_token_revoke_request(const url::Url& url, const std::string& token,
                                       std::chrono::milliseconds timeout) {
  if (!fits_in_a_header(token)) return fail("token bir başlığa yazılamıyor");
  if (!curl_ready()) return fail("libcurl başlatılamadı");
  CurlEasyPtr curl(curl_easy_init());
  if (!curl) return fail("libcurl başlatılamadı");

  const std::string authorization = "Authorization: Bearer " + token;
  // The first append creates the list; if the second fails, the deleter still frees the first.
  CurlSlistPtr headers(curl_slist_append(nullptr, authorization.c_str()));
  if (!headers) return fail("istek başlıkları kurulamadı");
  if (!curl_slist_append(headers.get(), "Accept: application/json")) {
    return fail("istek başlıkları kurulamadı");
  }

  const std::string address = url.href();
  // Must outlive curl_easy_perform; when curl writes nothing into it, the failure text falls back
  // to curl_easy_strerror.
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Not following redirects keeps the bearer header from reaching any other address.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  // Timeouts are then enforced without signals, which a multi-threaded process needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  open_sockets_cloexec(handle);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard_body);

  const CURLcode code = curl_easy_perform(handle);
  // Only a transport failure is an error; an HTTP error status such as 404 still returns
  // successfully as that status.
  if (code != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(code));
  long status = 0;
  // Stays 0 when curl recorded no response code.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace telvo::auth
