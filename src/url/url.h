// A URL record with the WHATWG URL Standard's basic parser and serializer.
//
//   auto url = url::Url::parse("/chat", &crm_url);
//   if (!url) ... url.error() is a short English text such as "empty host".
//
// Every text a Url hands out is in serialized (percent-encoded, ASCII host)
// form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "url/idna.h"

namespace telvo::url {

class Url {
 public:
  // The basic URL parser, without encoding override or state override. A
  // failure carries a short English text naming the cause ("relative URL
  // without a base", "empty host", ...).
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The URL serializer's output.
  std::string href() const;

  std::string scheme() const { return scheme_; }
  std::string username() const { return username_; }
  std::string password() const { return password_; }

  // True when the host is not null (an empty host counts as a host).
  bool has_host() const { return host_.has_value(); }
  // The serialized host (IPv6 addresses in brackets), "" when null.
  std::string host() const { return host_.value_or(std::string()); }

  // The port written in the URL; never the scheme's default, which the parser
  // drops.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, else the scheme's default port, else 0.
  std::uint16_t port_or_default() const;

  // The serialized path: the opaque path as is, else "/" before each segment.
  std::string pathname() const;
  std::optional<std::string> query() const { return query_; }
  std::optional<std::string> fragment() const { return fragment_; }

  bool is_special() const;
  bool has_opaque_path() const { return has_opaque_path_; }

  // The ASCII serialization of the URL's origin: "scheme://host[:port]" for a
  // tuple origin, "null" for an opaque one.
  std::string origin() const;

  // Empties user name and password; leaves URLs that cannot have credentials
  // (no host, an empty host, or the "file" scheme) as they are.
  void clear_credentials();
  // Set the query or fragment to already-encoded text (without "?" or "#"),
  // or to null.
  void set_query(std::optional<std::string> query) { query_ = std::move(query); }
  void set_fragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  friend class UrlParser;

  bool cannot_have_credentials_or_port() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized
  std::optional<std::uint16_t> port_;
  bool has_opaque_path_ = false;
  std::string opaque_path_;        // when has_opaque_path_
  std::vector<std::string> path_;  // otherwise: the segments
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Same scheme, host and port (defaults filled in); an opaque origin matches
// nothing, not even itself.
bool same_origin(const Url& a, const Url& b);

// The default port of a special scheme: 21 for "ftp", 80 for "http" and "ws",
// 443 for "https" and "wss"; none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace telvo::url
