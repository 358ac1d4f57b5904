// Small rules about addresses that the web-process extension
// (web_extension.cc) and the UI process both apply, so that the two sides
// read an address the same way. GLib only: the extension links nothing of
// the program.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

namespace telvo::shell::web_process {

// The web origin of an "http" or "https" address as "scheme://host:port",
// the scheme and host in lower case and the scheme's default port filled in;
// "" for any other address or one that does not parse. Two addresses have
// the same origin exactly when these texts are equal.
inline std::string web_origin(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool http = g_ascii_strcasecmp(scheme, "http") == 0;
  const bool https = g_ascii_strcasecmp(scheme, "https") == 0;
  if ((http || https) && host && *host) {
    int port = g_uri_get_port(parsed);
    if (port < 0) port = https ? 443 : 80;
    gchar* lower_host = g_ascii_strdown(host, -1);
    origin =
        std::string(https ? "https" : "http") + "://" + lower_host + ":" + std::to_string(port);
    g_free(lower_host);
  }
  g_uri_unref(parsed);
  return origin;
}

// Whether a main frame's load of `request_uri` leaves `kept_origin` (a
// web_origin text): an "http" or "https" address of any other origin. An
// empty kept origin keeps nothing; addresses of other schemes are left to
// the view, which judges them when they are asked for.
inline bool leaves_kept_origin(std::string_view kept_origin, const char* request_uri) {
  if (kept_origin.empty()) return false;
  const std::string origin = web_origin(request_uri);
  return !origin.empty() && origin != kept_origin;
}

// Whether a document whose origin its engine serialises as `document_origin`
// ("https://host[:port]", "null" for an opaque one) is of `own_origin` (a
// web_origin text). An empty own origin names no document's.
inline bool of_origin(std::string_view own_origin, const std::string& document_origin) {
  return !own_origin.empty() && web_origin(document_origin.c_str()) == own_origin;
}

// Whether a document at this address takes its origin from the document
// that made it instead of from its address: the initial empty document of a
// new window, "about:blank" (a window a page opens blank and writes) and
// "about:srcdoc". Such a document is judged by its origin.
inline bool inherits_origin(std::string_view document_uri) {
  if (document_uri.empty()) return true;
  for (std::string_view address :
       {std::string_view("about:blank"), std::string_view("about:srcdoc")}) {
    if (document_uri.substr(0, address.size()) != address) continue;
    const std::string_view rest = document_uri.substr(address.size());
    if (rest.empty() || rest.front() == '?' || rest.front() == '#') return true;
  }
  return false;
}

// The address a call is judged by: the address of the document that owns
// the entry point, or, for a document that inherits its origin, that origin
// as the document's own engine serialises it ("null" for an opaque one,
// which no grant admits). `origin` is read only when it is needed.
template <typename ReadOrigin>
std::string calling_document_address(std::string_view document_uri, ReadOrigin&& origin) {
  if (!inherits_origin(document_uri)) return std::string(document_uri);
  std::string inherited = origin();
  return inherited.empty() ? std::string("about:blank") : inherited;
}

// Whether a frame's document is one of the program's own: its origin and
// the origin of every frame around it, up to the page's main frame, are each
// one of `own_origins` (web_origin texts). `origins` holds the engine's
// serialisations, the document's first ("https://crm.example.com", "null" for
// an opaque origin). Nothing is own when either list is empty, and an origin
// that is not a web origin never is.
inline bool own_document(const std::vector<std::string>& own_origins,
                         const std::vector<std::string>& origins) {
  if (own_origins.empty() || origins.empty()) return false;
  for (const std::string& serialised : origins) {
    const std::string origin = web_origin(serialised.c_str());
    if (origin.empty()) return false;
    bool own = false;
    for (const std::string& candidate : own_origins) own = own || candidate == origin;
    if (!own) return false;
  }
  return true;
}

}  // namespace telvo::shell::web_process
