/*
 * Supplies the byte-level helpers the URL code shares: membership in the nested percent-encode
 * sets, percent-encoding and -decoding, repair of invalid UTF-8, and ASCII checks. The parser
 * sends one byte at a time through percent_encode_append with the set of its current component.
 * to_valid_utf8 runs first, so the bytes encoded later form valid UTF-8.
 */
#include "url/percent_encode.h"

namespace telvo::url {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only called after is_hex_digit has accepted c, so a byte that is neither a digit nor 'a' to 'f'
// is taken to be 'A' to 'F'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Length of the valid UTF-8 sequence at text[pos]; when it is invalid, the
// negated length of its maximal valid prefix (at least one byte), which the
// Encoding Standard's decoder replaces with a single U+FFFD.
long sequence_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // E0 needs at least A0 next, to refuse overlong forms, and ED at most 9F, to refuse
    // surrogates. Example: "\xE0\x80" returns -1 at the first check, so E0 alone becomes one
    // U+FFFD. Then 0x80 is read as a lead byte, returns -1 and becomes a second U+FFFD.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return -1;
  }
  // Only the first continuation byte has a narrowed range. "\xE2\x82" at the end of the text gives
  // -2, one U+FFFD for both bytes.
  for (std::size_t i = 1; i <= needed; ++i) {
    if (pos + i >= text.size()) return -static_cast<long>(i);
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (byte < lower || byte > upper) return -static_cast<long>(i);
    lower = 0x80;
    upper = 0xBF;
  }
  return static_cast<long>(needed + 1);
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Controls, DEL (0x7F) and every non-ASCII byte are in every set, so the switch only has to
  // decide printable ASCII.
  if (byte < 0x20 || byte > 0x7E) return true;
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == '\'' || in_encode_set(byte, EncodeSet::Query);
    case EncodeSet::Path:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             in_encode_set(byte, EncodeSet::Query);
    case EncodeSet::Userinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '|' || in_encode_set(byte, EncodeSet::Path);
    case EncodeSet::Component:
      return c == '$' || c == '%' || c == '&' || c == '+' || c == ',' ||
             in_encode_set(byte, EncodeSet::Userinfo);
  }
  return true;
}

void percent_encode_append(std::string_view text, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out += '%';
      // High nibble, then low nibble: byte 0xC3 becomes "%C3".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  percent_encode_append(text, set, out);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, so a "%4" at the end, or "%zG", is copied
    // unchanged. Each sequence is decoded once: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // sequence_length never returns 0, so pos advances by at least one byte on every pass.
    const long length = sequence_length(text, pos);
    if (length < 0) {
      out += "\xEF\xBF\xBD";
      pos += static_cast<std::size_t>(-length);
    } else {
      out.append(text, pos, static_cast<std::size_t>(length));
      pos += static_cast<std::size_t>(length);
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace telvo::url
