// The built-in permission manifests and the capability grants, resolved into
// the grant table that the IPC bridge checks before every command.

#include <array>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "common/fatal.h"
#include "manifest/command_names.h"
#include "manifest/permissions.h"

namespace telvo::manifest {
namespace {

// The nine sets that the core default set stands for.
constexpr std::array<std::string_view, 9> kCoreDefaultSets = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The "core" manifest holds only a default set, the nine core sets, so "core:default" is resolved
// through them.
constexpr std::string_view kCoreKey = "core";
constexpr std::string_view kDefaultSet = "default";

// "tab_close" -> "tab-close".
std::string dashed(std::string_view command) {
  std::string name(command);
  for (char& ch : name) {
    if (ch == '_') ch = '-';
  }
  return name;
}

// allow_id("tab_close") gives "allow-tab-close". Capabilities name these ids and resolve looks
// them up, while the command names inside stay underscored.
std::string allow_id(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_id(std::string_view command) { return "deny-" + dashed(command); }

// One allow- and one deny- permission per command.
std::map<std::string, Permission> allow_and_deny(const auto& commands) {
  std::map<std::string, Permission> permissions;
  for (std::string_view command : commands) {
    // The allow permission lists the command only in allow, the deny permission only in deny.
    permissions[allow_id(command)] = Permission{{std::string(command)}, {}};
    permissions[deny_id(command)] = Permission{{}, {std::string(command)}};
  }
  return permissions;
}

std::map<std::string, PermissionManifest> built_in_manifests() {
  std::map<std::string, PermissionManifest> manifests;

  // The app manifest has no default set, so resolving its "default" aborts.
  manifests[std::string(kAppManifestKey)] =
      PermissionManifest{std::nullopt, allow_and_deny(kAppCommands)};

  manifests[std::string(kCoreKey)] = PermissionManifest{
      std::vector<std::string>(kCoreDefaultSets.begin(), kCoreDefaultSets.end()), {}};

  for (const ShellArea& area : kShellAreas) {
    // Every shell area gets a present default set, empty unless default_allows_all. An area
    // without commands therefore resolves its "default" to nothing instead of aborting. The
    // updater's set, for example, becomes allow-check, allow-download, allow-install and
    // allow-download-and-install.
    PermissionManifest manifest{std::vector<std::string>{}, allow_and_deny(area.commands)};
    if (area.default_allows_all) {
      for (std::string_view command : area.commands)
        manifest.default_set->push_back(allow_id(command));
    }
    // Keyed by the area key ("core:window"), so an id like "core:window:allow-start-dragging"
    // finds it after splitting at the last colon.
    manifests[std::string(area.key)] = std::move(manifest);
  }
  return manifests;
}

// One group of the grants: the web views, the kind of page and the
// permission identifiers it holds (bare identifiers are the program's own).
struct Capability {
  std::vector<std::string_view> webviews;
  // Decides whether each grant entry has no address pattern or one entry per remote address
  // pattern.
  bool remote;  // false: app pages
  std::vector<std::string> permissions;
};

std::vector<std::string> allows(std::initializer_list<std::string_view> commands) {
  std::vector<std::string> ids;
  for (std::string_view command : commands) ids.push_back(allow_id(command));
  return ids;
}

std::vector<Capability> built_in_capabilities() {
  Capability bar{
      {"bar"},
      false,
      allows({"auth_revoke",      "auth_status",    "bar_ready",          "clipboard_image",
              "crm_target",       "dropped_files",  "focus_next_webview", "nav_back",
              "nav_forward",      "nav_home",       "nav_reload",         "open_devtools",
              "retry_connection", "tab_activate",   "tab_close",          "tab_new",
              "tab_set_color",    "update_install", "update_status",      "win_close",
              "win_is_maximized", "win_minimize",   "win_toggle_maximize"})};
  // Each core area's default set is empty, so "core:default" adds no command. Dragging the window
  // comes only from the explicit id on the next line.
  bar.permissions.push_back("core:default");
  bar.permissions.push_back("core:window:allow-start-dragging");

  // These labels also receive remote grants below. This capability's entries carry no address, and
  // only these two commands get such entries.
  Capability offline_page{
      {"crm", "chat", "mail"}, false, allows({"crm_target", "retry_connection"})};

  Capability crm_page{{"crm"},
                      true,
                      allows({"clipboard_image", "device_token_status", "dropped_files",
                              "focus_next_webview", "nav_back", "nav_forward", "nav_reload",
                              "open_tab", "page_notification", "report_auth_change",
                              "report_live_status", "report_page_state", "store_device_token"})};

  Capability content_page{
      {"chat", "mail", "tab-*"},
      true,
      allows({"clipboard_image", "dropped_files", "focus_next_webview", "nav_back", "nav_forward",
              "nav_reload", "open_tab", "report_page_state", "report_tab_unread"})};

  // The order here fixes the order in which entries are appended to each command's grant list.
  return {std::move(bar), std::move(offline_page), std::move(crm_page), std::move(content_page)};
}

// Each built-in CRM address as itself and followed by "/*".
std::vector<std::string> remote_pattern_texts() {
  std::vector<std::string> texts;
  for (std::string_view address :
       {std::string_view(build::kProductionCrmUrl), std::string_view(build::kTestCrmUrl)}) {
    texts.emplace_back(address);
    texts.push_back(std::string(address) + "/*");
  }
  return texts;
}

// The name under which a page invokes `command` of the manifest `key`.
std::string invoked_name(std::string_view key, std::string_view command) {
  if (key == kAppManifestKey) return std::string(command);
  // e.g. key "core:window" with "start_dragging" gives "plugin:window|start_dragging". App
  // commands keep their bare names.
  return std::string(kPluginPrefix) + std::string(plugin_name(key)) +
         std::string(kPluginSeparator) + std::string(command);
}

// The commands a capability ends up allowing and denying.
struct Resolved {
  // Sets merge a command reached through several ids and give the sorted order that
  // built_in_permissions iterates in.
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

// Adds what the permission `id` stands for, read relative to the manifest
// `context_key` when it carries no key of its own. Sets may name other sets;
// the depth bound keeps a broken table from looping.
void resolve(const std::map<std::string, PermissionManifest>& manifests, std::string_view id,
             std::string_view context_key, int depth, Resolved& out) {
  const auto fail = [id](std::string_view why) {
    abort_with_message("permission \"" + std::string(id) + "\": " + std::string(why));
  };
  // Depth starts at 0, so at most five levels are followed. The built-in chain "core:default" →
  // "core:path:default" reaches depth 1.
  if (depth > 4) fail("permission sets nested too deeply");

  std::string_view key = context_key;
  std::string_view name = id;
  // Splits at the last colon: "core:window:allow-start-dragging" gives key "core:window" and name
  // "allow-start-dragging". "allow-tab-close" has no colon and keeps the context key.
  if (const auto colon = id.rfind(':'); colon != std::string_view::npos) {
    key = id.substr(0, colon);
    name = id.substr(colon + 1);
  }
  const auto manifest = manifests.find(std::string(key));
  if (manifest == manifests.end()) fail("no such permission manifest");

  if (name == kDefaultSet) {
    if (!manifest->second.default_set) fail("the manifest has no default set");
    for (const std::string& member : *manifest->second.default_set) {
      // Members are read relative to the set's own manifest, so a bare member of an area's default
      // set stays in that area.
      resolve(manifests, member, key, depth + 1, out);
    }
    return;
  }
  const auto permission = manifest->second.permissions.find(std::string(name));
  if (permission == manifest->second.permissions.end()) fail("no such permission");
  // The key of the manifest that holds the permission decides the invoked name of each command.
  for (const std::string& command : permission->second.allow) {
    out.allowed.insert(invoked_name(key, command));
  }
  for (const std::string& command : permission->second.deny) {
    out.denied.insert(invoked_name(key, command));
  }
}

// Each capability's labels are parsed anew. A label that fails to parse aborts start-up.
std::vector<GlobPattern> label_patterns(const std::vector<std::string_view>& texts) {
  std::vector<GlobPattern> patterns;
  for (std::string_view text : texts) {
    auto pattern = GlobPattern::parse(text);
    if (!pattern)
      abort_with_message("web-view label pattern \"" + std::string(text) + "\" does not parse");
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

std::vector<UrlPattern> url_patterns(const std::vector<std::string>& texts) {
  std::vector<UrlPattern> patterns;
  for (const std::string& text : texts) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) {
      // Unlike label patterns, address patterns carry the parser's reason into the abort message.
      abort_with_message("remote address pattern \"" + text +
                         "\" does not parse: " + pattern.error());
    }
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace

PermissionData built_in_permissions() {
  PermissionData data;
  data.manifests = built_in_manifests();
  // Parsed once and shared by every remote capability.
  const std::vector<UrlPattern> remotes = url_patterns(remote_pattern_texts());

  for (const Capability& capability : built_in_capabilities()) {
    Resolved resolved;
    for (const std::string& id : capability.permissions) {
      // The app manifest is the context, so bare ids name the program's own permissions.
      resolve(data.manifests, id, kAppManifestKey, 0, resolved);
    }
    const std::vector<GlobPattern> webviews = label_patterns(capability.webviews);
    for (const std::string& command : resolved.allowed) {
      // A deny only cancels an allow resolved within the same capability. Another capability's
      // grant of the command is unaffected.
      if (resolved.denied.contains(command)) continue;
      // operator[] creates a command's list on its first grant, and later capabilities append to
      // it. "crm_target", for instance, gets the bar's entry and then the offline pages' entry.
      auto& entries = data.grants[command];
      if (!capability.remote) {
        entries.push_back(GrantEntry{webviews, std::nullopt});
        continue;
      }
      // A remote capability adds one entry per address pattern for each allowed command, all with
      // the same labels.
      for (const UrlPattern& remote : remotes) entries.push_back(GrantEntry{webviews, remote});
    }
  }
  return data;
}

}  // namespace telvo::manifest
