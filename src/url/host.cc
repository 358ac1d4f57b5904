/*
 * Parses the host of a URL into its serialised form in the way of the URL Standard's host parser.
 * Bracketed text goes to the IPv6 parser and serialiser. Opaque hosts are checked for forbidden
 * characters and percent-encoded. Any other host is percent-decoded, converted to ASCII through
 * IDNA and, when its last label is numeric, parsed again as IPv4. Failures return one of the fixed
 * error texts below.
 */
#include "url/host.h"

#include <array>
#include <cstdint>
#include <vector>

#include "url/idna.h"
#include "url/percent_encode.h"

namespace telvo::url {

namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives the base-16 value or -1; each caller compares the result with its own radix, so one helper
// serves decimal, octal and hex.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Always returns at least one part and keeps empty parts: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// ---------------------------------------------------------------------------
// IPv4

// One part of an IPv4 address: decimal, octal with a leading "0" or hex with
// "0x". Values that do not fit saturate, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // Example: "0x1F" gives 31, "017" gives 15, "08" fails because 8 is not an octal digit, and "0x"
  // alone gives 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Every accepted value is below 2^32, and 2^40 times 16 still fits in 64 bits, so the cap
  // prevents overflow without changing any result.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// True when the last label is a number, so the host must be an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  // A trailing empty label from a final dot is ignored, but a domain with only an empty label
  // gives false.
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  // A label that is not all digits still counts when it parses as an IPv4 number, such as "0x1f";
  // "com" does not.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Example: "127.1" gives (127 << 24) + 1, which serialises as 127.0.0.1.
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv6

using Ipv6Address = std::array<std::uint16_t, 8>;

// compress is the piece index where "::" appeared; the pieces after it are moved to the end once
// parsing is done.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return pointer >= input.size(); };

  // A leading colon must begin "::"; a lone ":" fails.
  if (at(pointer) == ':' && !at_end()) {
    if (at(pointer + 1) != ':' || pointer + 1 >= input.size()) return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return std::nullopt;
    if (input[pointer] == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // Up to four hex digits make a piece; a fifth digit is neither ':' nor '.', so the check below
    // fails.
    while (length < 4 && !at_end() && hex_value(input[pointer]) >= 0) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (!at_end() && input[pointer] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read were the first decimal number, so parsing rewinds over them.
      pointer -= length;
      // The IPv4 part needs two free pieces, so it can start at piece 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[pointer] == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_digit(input[pointer])) return std::nullopt;
        while (!at_end() && is_digit(input[pointer])) {
          const auto number = static_cast<std::uint32_t>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A colon must be followed by more input, so a trailing single ":" fails.
    if (!at_end() && input[pointer] == ':') {
      ++pointer;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Example "::1": compress is 1, the 1 lands in piece 1, and one swap moves it to piece 7,
  // leaving a zero in piece 1.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Because longest starts at 1, a single zero piece is never compressed; the strict > keeps the
  // first of equal runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At piece 0 both colons are written here, elsewhere the previous piece already wrote one.
      // Example: 1,0,0,2,0,0,0,3 becomes "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // Hex digits are lowercase with no leading zeros; a zero piece prints "0".
    for (std::uint16_t value = address[i]; value != 0; value >>= 4) {
      piece.insert(piece.begin(), kHex[value & 0xF]);
    }
    out += piece.empty() ? "0" : piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Opaque hosts

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return telvo::fail(kInvalidDomainCharacter);
  }
  // Every other byte, non-ASCII included, is kept and percent-encoded with the C0 control set.
  return percent_encode(input, EncodeSet::C0Control);
}

}  // namespace

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Adds C0 controls, '%' and DEL to the host set; bytes above 0x7F are not forbidden.
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or text with no closing "]" fails as IPv6.
    if (input.size() < 2 || input.back() != ']') return telvo::fail(kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return telvo::fail(kInvalidIpv6);
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // Decoding comes first, so "%41" is handled as "A"; the decoded bytes are made valid UTF-8
  // before IDNA.
  const std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) {
    // The error text tells a forbidden ASCII character from a bad
    // international name.
    for (char c : domain) {
      if (is_forbidden_domain_code_point(c)) return telvo::fail(kInvalidDomainCharacter);
    }
    return telvo::fail(kInvalidIdn);
  }
  // The IPv4 check runs on the ASCII result, so a host that ends in a number but is not a valid
  // address fails instead of passing as a domain.
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return telvo::fail(kInvalidIpv4);
    return serialize_ipv4(*address);
  }
  return std::move(*ascii_domain);
}

}  // namespace telvo::url
