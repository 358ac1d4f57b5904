// The built-in configuration: every value of the application context that is
// fixed at build time.

#include <string>

#include "build_settings.h"
#include "common/fatal.h"
#include "manifest/app_context.h"
#include "manifest/ipc_origin.h"

namespace telvo::manifest {
namespace {

// kVersion feeds both the text in config_.version and the parsed SemVer in product_.version, so
// the two always come from one literal.
constexpr char kIdentifier[] = "com.kestrova.telvo.desktop";
constexpr char kProductName[] = "Telvo Desktop";
constexpr char kVersion[] = "0.9.1";
constexpr char kFrontendDist[] = "../bar";
constexpr char kAuthors[] = "Kestrova";
constexpr char kDescription[] = "Telvo CRM masaüstü kabuğu";
constexpr char kPackageName[] = "telvo-desktop";
constexpr char kWindowIconBlob[] = "window_icon";
constexpr char kFeedPath[] = "/api/packages/telvo/generic/telvo-desktop/latest/latest.json";

// Returned as a std::map, so content_security_policy emits the directives in key order, not in the
// order written here. connect-src admits both the "ipc:" scheme and the loopback HTTP origin of
// the bridge.
std::map<std::string, std::string> content_security_directives() {
  return {
      {"connect-src", "'self' ipc: " + std::string(kIpcHttpOrigin)},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"img-src", "'self' data:"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

nlohmann::ordered_json plugin_settings() {
  nlohmann::ordered_json updater = {
      {"endpoints", {"https://" + std::string(build::kPackageHost) + kFeedPath}},
      {"pubkey", build::kUpdatePublicKey},
      {"windows", {{"installMode", "passive"}}},
  };
  return {{"updater", std::move(updater)}};
}

version::SemVer built_in_version() {
  // A literal that does not parse stops start-up instead of yielding a default version.
  const auto version = version::parse_semver(kVersion);
  if (!version) {
    abort_with_message(std::string("built-in version \"") + kVersion +
                       "\" is not a semantic version");
  }
  return *version;
}

WindowIcon built_in_window_icon() {
  // embedded_blob gives empty bytes for an unknown name, which decode_window_icon cannot decode,
  // so a missing blob also aborts here.
  auto icon = decode_window_icon(embedded_blob(kWindowIconBlob));
  if (!icon) abort_with_message("built-in window icon is not a 32x32 PNG image");
  return std::move(*icon);
}

}  // namespace

AppContext app_context(const AppAssetTable& table) {
  // Default construction runs built_in_permissions() through the permissions_ member initializer,
  // so permission building and its aborts happen inside this call.
  AppContext context;
  context.config_.identifier = kIdentifier;
  context.config_.product_name = kProductName;
  context.config_.version = kVersion;
  context.config_.frontend_dist = kFrontendDist;
  context.config_.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.png"};
  context.config_.csp = content_security_directives();
  context.config_.plugins = plugin_settings();

  context.product_.name = kProductName;
  context.product_.version = built_in_version();
  context.product_.authors = kAuthors;
  context.product_.description = kDescription;
  context.product_.package_name = kPackageName;

  context.icon_ = built_in_window_icon();
  // Copies the table, so the context does not depend on the caller's table object afterwards. Its
  // string_views still point at the embedded data.
  context.assets_ = table;
  return context;
}

}  // namespace telvo::manifest
