// The application context: the built-in configuration, product information,
// default window icon, app-page table and permission data. Built once at
// start-up on its own thread, then read-only for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/permissions.h"
#include "version/plain_version.h"

namespace telvo::manifest {

// One embedded app page: its path ("/bar.html") and Brotli-compressed bytes.
struct AppAsset {
  std::string_view path;
  std::string_view compressed;

  friend bool operator==(const AppAsset&, const AppAsset&) = default;
};

// The embedded app pages plus the script hashes that go into every app page's
// script-src ("'sha256-...'" form). The table is generated at build time.
struct AppAssetTable {
  std::vector<AppAsset> pages;
  std::vector<std::string> global_script_hashes;
  // Per-page extra hashes, keyed by page path; empty for our pages.
  std::map<std::string, std::vector<std::string>> page_script_hashes;

  friend bool operator==(const AppAssetTable&, const AppAssetTable&) = default;
};

// The table generated from bar/ at build time.
const AppAssetTable& embedded_asset_table();

// Raw (uncompressed) embedded files by name ("window_icon", "page_bridge");
// empty for an unknown name.
std::string_view embedded_blob(std::string_view name);

struct ProductInfo {
  std::string name;
  version::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;

  friend bool operator==(const ProductInfo&, const ProductInfo&) = default;
};

struct AppConfiguration {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Directive name -> one source text, sources separated by single blanks.
  std::map<std::string, std::string> csp;
  // Plugin settings by plugin name; exactly one: "updater".
  nlohmann::ordered_json plugins;

  friend bool operator==(const AppConfiguration&, const AppConfiguration&) = default;
};

// 32 x 32 RGBA, rows top to bottom, 4 bytes per pixel.
struct WindowIcon {
  static constexpr int kSize = 32;

  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const WindowIcon&, const WindowIcon&) = default;
};

// Decodes a PNG into a WindowIcon (an image without alpha gains an opaque
// alpha channel). None when the bytes are no decodable image or the image is
// not 32 x 32.
std::optional<WindowIcon> decode_window_icon(std::string_view png);

class AppContext {
 public:
  const std::string& identifier() const { return config_.identifier; }
  const std::string& product_name() const { return config_.product_name; }
  const std::string& version() const { return config_.version; }
  const AppConfiguration& config() const { return config_; }
  const ProductInfo& product_info() const { return product_; }
  const WindowIcon& default_window_icon() const { return icon_; }
  const std::map<std::string, std::string>& csp() const { return config_.csp; }
  const nlohmann::ordered_json& updater_settings() const { return config_.plugins.at("updater"); }

  // The decompressed content of an app page, or none for a path that is not
  // in the table (lookup by exact path, leading "/"). Decompressed on every
  // call.
  std::optional<std::string> app_page(std::string_view path) const;

  // The Content-Security-Policy header value for an HTML app page ("*.html"
  // in the table): every directive as "name sources", joined by "; ", with
  // the global and the page's own script hashes added to script-src. None for
  // any other path: only HTML pages carry the policy.
  std::optional<std::string> content_security_policy(std::string_view path) const;

  const AppAssetTable& assets() const { return assets_; }

  // The permission manifests and the grant table that the IPC bridge checks
  // before every command.
  const PermissionData& permissions() const { return permissions_; }

  friend bool operator==(const AppContext&, const AppContext&) = default;

 private:
  friend AppContext app_context(const AppAssetTable& table);
  AppConfiguration config_;
  ProductInfo product_;
  WindowIcon icon_;
  AppAssetTable assets_;
  // Built as app_context() makes the context, so on the context thread.
  PermissionData permissions_ = built_in_permissions();
};

// Builds the context from constants; aborts the process when a built-in value
// does not parse.
AppContext app_context(const AppAssetTable& table);

// The body of the context thread.
AppContext context_creation_thread(const AppAssetTable& table);

// Stack size of the context thread: 8 MiB.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// Runs context_creation_thread on a thread named "telvo-context" with an
// 8 MiB stack and joins it. Aborts when the thread cannot be created.
AppContext build_context_on_own_thread(const AppAssetTable& table);

}  // namespace telvo::manifest
