/*
 * Holds the special-scheme table and the Url members that read a parsed record: default ports,
 * path and href serialization, origin and clearing of credentials. Each member works from fields
 * the parser has already serialized, so none of them encodes again. href is built on pathname, and
 * the origin of a "blob" URL parses that URL's own path.
 */
#include "url/url.h"

#include <array>

namespace telvo::url {

namespace {

struct SchemePort {
  std::string_view scheme;
  std::optional<std::uint16_t> port;
};

// "file" is special but has no default port, so default_port gives none and port_or_default gives
// 0 for it.
constexpr std::array<SchemePort, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_special_scheme(std::string_view scheme) {
  for (const SchemePort& entry : kSpecialSchemes) {
    if (entry.scheme == scheme) return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const SchemePort& entry : kSpecialSchemes) {
    if (entry.scheme == scheme) return entry.port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::uint16_t Url::port_or_default() const {
  if (port_) return *port_;
  // Non-special schemes have no entry, so the result is 0 for them.
  return default_port(scheme_).value_or(0);
}

std::string Url::pathname() const {
  if (has_opaque_path_) return opaque_path_;
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  // Credentials and port are written only when a host exists. An empty user name with a password
  // still gives ":pass@".
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!has_opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Keeps a path that starts with "//" from reading as a host.
    out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL in the path, when that is an http(s) URL.
    const auto inner = parse(pathname());
    // Only an http or https inner URL gives a tuple origin. Any other scheme, or a path that fails
    // to parse, gives "null".
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    std::string out = scheme_;
    out += "://";
    out += host_.value_or(std::string());
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

bool Url::cannot_have_credentials_or_port() const {
  return !host_ || host_->empty() || scheme_ == "file";
}

void Url::clear_credentials() {
  if (cannot_have_credentials_or_port()) return;
  username_.clear();
  password_.clear();
}

bool same_origin(const Url& a, const Url& b) {
  const std::string origin = a.origin();
  // Only a is tested for "null": when a has a tuple origin, a "null" origin of b cannot equal it.
  return origin != "null" && origin == b.origin();
}

}  // namespace telvo::url
