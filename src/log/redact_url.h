// The form in which every URL is written to the log.
#pragma once

#include <string>

#include "url/url.h"

namespace telvo::log {

// The URL without user name, password, query and fragment; scheme, host,
// a non-default port and the path remain, serialized.
std::string redact_url(const url::Url& url);

}  // namespace telvo::log
