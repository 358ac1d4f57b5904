// Punycode (RFC 3492) decoding, used to check the "xn--" labels of a domain.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::url {

// Decodes the part of an A-label after "xn--" to UTF-8 text; nullopt when it
// is not valid Punycode (a non-basic byte, a bad digit, an overflow or a code
// point that is a surrogate or beyond U+10FFFF).
std::optional<std::string> punycode_decode(std::string_view encoded);

}  // namespace telvo::url
