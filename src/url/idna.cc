// Domain to ASCII on top of libidn2.
//
// libidn2 gives the UTS #46 mapping, normalization and the label checks, but
// it always applies CheckHyphens and VerifyDnsLength, which the URL Standard
// turns off for URLs. So the lenient form splits the domain into labels and
// works on each one alone: ASCII labels are only lower-cased (and "xn--"
// labels checked), and labels that libidn2 refuses only for their hyphens are
// run again with the hyphens stood in for (see unicode_label_to_ascii).

#include "url/idna.h"

#include <idn2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/punycode.h"

namespace telvo::url {

namespace {

// No A-label round trip: libidn2's own check of its output refuses ASCII
// code points such as "=" that UseSTD3ASCIIRules=false allows.
constexpr int kLenientFlags = IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP;
constexpr int kStrictFlags = IDN2_NONTRANSITIONAL | IDN2_USE_STD3_ASCII_RULES;

struct Idn2Free {
  void operator()(char* text) const { idn2_free(text); }
};

// Runs libidn2's ToASCII; returns its result code and, on success, the text.
int idn2_to_ascii(const std::string& text, int flags, std::string& out) {
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(text.c_str(), &raw, flags);
  const std::unique_ptr<char, Idn2Free> owned(raw);
  if (rc == IDN2_OK) out = owned ? owned.get() : "";
  return rc;
}

// ToASCII of one label that holds non-ASCII text, without CheckHyphens.
//
// libidn2 refuses a hyphen in first or last place or in places 3 and 4. For
// such a label it runs again with each "-" replaced by "+": both are ASCII
// with bidi class ES and joining type U, neither composes under NFC, and
// ASCII code points pass into the Punycode output unchanged, so turning the
// "+" of the result back into "-" gives the label's A-label. A label that
// already holds a "+", or whose mapping produces one, is refused as before.
std::optional<std::string> unicode_label_to_ascii(const std::string& label) {
  std::string out;
  const int rc = idn2_to_ascii(label, kLenientFlags, out);
  if (rc == IDN2_OK) return out;
  if (rc != IDN2_2HYPHEN && rc != IDN2_HYPHEN_STARTEND) return std::nullopt;
  if (label.find('+') != std::string::npos) return std::nullopt;

  std::string stand_in = label;
  std::replace(stand_in.begin(), stand_in.end(), '-', '+');
  const auto hyphens = std::count(label.begin(), label.end(), '-');
  if (idn2_to_ascii(stand_in, kLenientFlags, out) != IDN2_OK) return std::nullopt;
  if (std::count(out.begin(), out.end(), '+') != hyphens) return std::nullopt;
  std::replace(out.begin(), out.end(), '+', '-');
  return out;
}

// An "xn--" label (lower case) is valid when its Punycode decodes to
// non-ASCII text that is already in mapped, normalized form, that is, which
// converts back to the same label.
std::optional<std::string> check_a_label(const std::string& label) {
  const auto decoded = punycode_decode(std::string_view(label).substr(4));
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
  const auto again = unicode_label_to_ascii(*decoded);
  if (!again || *again != label) return std::nullopt;
  return label;
}

// The separators that UTS #46 maps to U+002E FULL STOP: itself, the
// ideographic, fullwidth and halfwidth ideographic full stops.
std::size_t separator_length(std::string_view text, std::size_t pos) {
  static constexpr std::string_view kWideStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  if (text[pos] == '.') return 1;
  for (std::string_view stop : kWideStops) {
    if (text.substr(pos, stop.size()) == stop) return stop.size();
  }
  return 0;
}

std::vector<std::string> split_labels(std::string_view domain) {
  std::vector<std::string> labels(1);
  for (std::size_t pos = 0; pos < domain.size();) {
    if (const std::size_t length = separator_length(domain, pos)) {
      labels.emplace_back();
      pos += length;
    } else {
      labels.back() += domain[pos++];
    }
  }
  return labels;
}

std::optional<std::string> lenient_to_ascii(std::string_view domain) {
  std::string result;
  bool first = true;
  for (const std::string& label : split_labels(domain)) {
    if (!first) result += '.';
    first = false;
    std::optional<std::string> ascii;
    if (!is_ascii(label)) {
      ascii = unicode_label_to_ascii(label);
    } else {
      ascii = ascii_lowercase(label);
      if (ascii->starts_with("xn--")) ascii = check_a_label(*ascii);
    }
    if (!ascii) return std::nullopt;
    result += *ascii;
  }
  return result;
}

bool is_ldh_or_dot(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// Strict: libidn2 on the whole domain with its hyphen and length checks,
// plus the STD3 rules and the DNS lengths that it does not enforce.
std::optional<std::string> strict_to_ascii(std::string_view domain) {
  // libidn2 drops some ASCII code points that STD3 rules refuse (such as
  // "_") instead of failing.
  for (char c : domain) {
    if (static_cast<unsigned char>(c) < 0x80 && !is_ldh_or_dot(c)) return std::nullopt;
  }
  std::string out;
  if (idn2_to_ascii(std::string(domain), kStrictFlags, out) != IDN2_OK) return std::nullopt;
  std::string_view name = out;
  if (name.ends_with('.')) name.remove_suffix(1);  // the root label
  if (name.empty() || name.size() > 253) return std::nullopt;
  std::size_t label_length = 0;
  for (char c : name) {
    if (c == '.') {
      if (label_length == 0) return std::nullopt;
      label_length = 0;
      continue;
    }
    if (!is_ldh_or_dot(c) || ++label_length > 63) return std::nullopt;
  }
  if (label_length == 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // NUL cannot pass libidn2's C strings; it is a forbidden domain code point,
  // so such a domain fails anyway.
  if (domain.find('\0') != std::string_view::npos) return std::nullopt;

  std::optional<std::string> result;
  if (be_strict) {
    result = strict_to_ascii(domain);
  } else if (is_ascii(domain)) {
    // The URL Standard's fast path: an ASCII domain is only lower-cased; its
    // labels, "xn--" ones included, are not checked.
    result = ascii_lowercase(domain);
  } else {
    result = lenient_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  // Checked on the result: mapping can produce forbidden code points (U+2A74
  // gives "::="), and normalization can consume them ("<" with U+0338 gives
  // U+226E).
  for (char c : *result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

}  // namespace telvo::url
