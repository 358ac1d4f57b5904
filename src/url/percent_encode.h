// Percent-encoding and -decoding with the URL Standard's encode sets, and the
// UTF-8 clean-up that text needs before it is percent-encoded.
#pragma once

#include <string>
#include <string_view>

namespace telvo::url {

// The percent-encode sets; each one holds the bytes of the previous one (in
// this order) plus its own. Every byte outside printable ASCII is in all sets.
enum class EncodeSet {
  C0Control,     // C0 controls and every byte above U+007E
  Fragment,      // + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ^ ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] |
  Component,     // Userinfo + $ % & + ,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` (UTF-8) to `out`, writing each byte in `set` as "%XX" with
// upper-case hex digits.
void percent_encode_append(std::string_view text, EncodeSet set, std::string& out);
std::string percent_encode(std::string_view text, EncodeSet set);

// Replaces every "%XX" (two hex digits) with its byte; other "%" stay.
std::string percent_decode(std::string_view text);

// UTF-8 decode with replacement: every invalid sequence becomes U+FFFD. A
// leading byte order mark is kept.
std::string to_valid_utf8(std::string_view text);

bool is_ascii(std::string_view text);
std::string ascii_lowercase(std::string_view text);

}  // namespace telvo::url
