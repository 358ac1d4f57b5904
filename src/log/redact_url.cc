/*
 * Strips credentials, query and fragment from a copy, leaving the caller's URL unchanged, then
 * serializes it.
 */
#include "log/redact_url.h"

namespace telvo::log {

std::string redact_url(const url::Url& url) {
  url::Url copy = url;
  copy.clear_credentials();
  copy.set_query(std::nullopt);
  copy.set_fragment(std::nullopt);
  return copy.href();
}

}  // namespace telvo::log
