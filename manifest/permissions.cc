// The label and address patterns of the capability grants.

#include "manifest/permissions.h"

namespace telvo::manifest {
namespace {

// Whole-text match where "*" in the pattern stands for any run of bytes and,
// when `single` is set, "?" for exactly one byte.
bool wildcard_match(std::string_view pattern, std::string_view text, bool single) {
  constexpr auto kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = kNone;  // position of the last "*" seen in the pattern
  std::size_t resume = 0;    // where the text goes on when that "*" takes one more byte
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == text[t] || (single && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (star != kNone) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A missing or empty component becomes the wildcard.
std::string or_wildcard(const std::optional<std::string>& component) {
  return component && !component->empty() ? *component : std::string("*");
}

}  // namespace

std::optional<GlobPattern> GlobPattern::parse(std::string_view text) {
  if (text.empty() || text.find_first_of("[]{}\\") != std::string_view::npos) return std::nullopt;
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  return pattern;
}

bool GlobPattern::matches(std::string_view label) const {
  return wildcard_match(text_, label, true);
}

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  const auto url = url::Url::parse(text);
  if (!url) return url.failure();
  if (!url->has_host() || url->host().empty() || url->has_opaque_path()) {
    return telvo::fail("not an address with a host");
  }
  if (!url->username().empty() || !url->password().empty()) {
    return telvo::fail("a user name or password in an address pattern");
  }

  UrlPattern pattern;
  pattern.scheme_ = url->scheme();
  pattern.host_ = url->host();
  pattern.port_ = url->port_or_default();
  const std::string path = url->pathname();
  pattern.pathname_ = path.empty() || path == "/" ? std::string("*") : path;
  pattern.search_ = or_wildcard(url->query());
  pattern.hash_ = or_wildcard(url->fragment());
  return pattern;
}

bool UrlPattern::matches(const url::Url& page) const {
  return page.scheme() == scheme_ && page.has_host() && page.host() == host_ &&
         page.port_or_default() == port_ && !page.has_opaque_path() &&
         wildcard_match(pathname_, page.pathname(), false) &&
         wildcard_match(search_, page.query().value_or(""), false) &&
         wildcard_match(hash_, page.fragment().value_or(""), false);
}

}  // namespace telvo::manifest
