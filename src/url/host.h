// The host parser: domains (through domain to ASCII), IPv4 and IPv6
// addresses and the opaque hosts of non-special URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace telvo::url {

// Parses `input` (the host part of a URL, still percent-encoded) and returns
// the serialized host: a lower-case ASCII domain, a dotted-decimal IPv4
// address, a compressed IPv6 address in brackets, or an opaque host. A
// failure carries a short English text.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

bool is_forbidden_host_code_point(char c);
bool is_forbidden_domain_code_point(char c);

}  // namespace telvo::url
