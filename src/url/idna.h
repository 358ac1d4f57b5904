// Domain to ASCII as the URL Standard defines it: UTS #46 ToASCII with
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength set to `be_strict`,
// CheckBidi and CheckJoiners on, and non-transitional processing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::url {

// `domain` is UTF-8 text (already percent-decoded). Returns the ASCII domain,
// or nullopt when the domain is not valid. Like the host parser, this also
// fails on an empty result and on a result that holds a forbidden domain code
// point.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace telvo::url
