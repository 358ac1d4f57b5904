// The command permissions and capability grants: the permission manifests
// (the program's own commands and the web-view shell's areas) and the grant
// table that says which web view, showing which kind of page, may call which
// command. Built once with the application context, read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "url/url.h"

namespace telvo::manifest {

// A glob over a web-view label: "*" matches any run of characters (the empty
// one included), "?" exactly one; every other character stands for itself.
class GlobPattern {
 public:
  // None for an empty pattern or one using glob syntax we do not support
  // ("[", "]", "{", "}", "\").
  static std::optional<GlobPattern> parse(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

  friend bool operator==(const GlobPattern&, const GlobPattern&) = default;

 private:
  std::string text_;
};

// The remote pages that a grant admits: a URL pattern of the form
// "https://host[:port][/path][?query][#fragment]", where "*" in the path,
// query or fragment matches any run of characters. Parts the address leaves
// out are filled in: a missing, empty or "/" path becomes "*", a missing or
// empty query or fragment becomes "*". User name and password are not
// compared.
class UrlPattern {
 public:
  // Fails when the text is no absolute URL with a host, or carries a user
  // name or password.
  static Result<UrlPattern> parse(std::string_view text);

  // Scheme, host and port (the scheme's default filled in on both sides)
  // must be equal; path, query and fragment must match their patterns (an
  // absent query or fragment counts as empty).
  bool matches(const url::Url& page) const;

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& pathname() const { return pathname_; }
  const std::string& search() const { return search_; }
  const std::string& hash() const { return hash_; }

  friend bool operator==(const UrlPattern&, const UrlPattern&) = default;

 private:
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string pathname_;
  std::string search_;
  std::string hash_;
};

// One permission of a manifest: the commands of its area that it allows and
// those that it denies (bare names, "start_dragging", "tab_close").
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  friend bool operator==(const Permission&, const Permission&) = default;
};

// The permissions of one area of commands.
struct PermissionManifest {
  // The "default" set: permission identifiers, either of this manifest
  // ("allow-enable") or of another one with its key ("core:path:default").
  // None when the manifest has no default set.
  std::optional<std::vector<std::string>> default_set;
  // Permission identifier ("allow-tab-close") -> permission.
  std::map<std::string, Permission> permissions;

  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// Who may call a command: a caller whose web-view label matches one of the
// patterns, showing either an app page (remote is none) or a remote page that
// the URL pattern admits. Grants go by web-view label only, never by window.
struct GrantEntry {
  std::vector<GlobPattern> webviews;
  std::optional<UrlPattern> remote;

  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

// Command name as invoked ("tab_close", "plugin:window|start_dragging") ->
// the entries that grant it. A command without entries is refused.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct PermissionData {
  // Area name ("core", "core:window", "updater", kAppManifestKey) -> manifest.
  std::map<std::string, PermissionManifest> manifests;
  GrantTable grants;

  friend bool operator==(const PermissionData&, const PermissionData&) = default;
};

// The key of the manifest of the program's own commands.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The built-in manifests and grants; the remote grants admit the pages of the
// two built-in CRM addresses (build settings). Ends the process when a
// built-in pattern or permission reference does not resolve.
PermissionData built_in_permissions();

}  // namespace telvo::manifest
