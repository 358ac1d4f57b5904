#include "shell/ipc/grant_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "manifest/app_context.h"
#include "manifest/command_names.h"
#include "manifest/permissions.h"
#include "url/url.h"

namespace telvo::shell {
namespace {

using manifest::GlobPattern;
using manifest::UrlPattern;

const manifest::AppContext& context() {
  static const manifest::AppContext built = manifest::app_context(manifest::embedded_asset_table());
  return built;
}

std::string built_in_host(const char* address) { return url::Url::parse(address)->host(); }

const std::string kProduction = build::kProductionCrmUrl;
const std::string kTest = build::kTestCrmUrl;

// ---------------------------------------------------------------------------
// Who may call what
// ---------------------------------------------------------------------------

constexpr bool yes = true;
constexpr bool no = false;

// The grants of every command, one column per group: the bar as an app page;
// the crm, chat and mail web views as app pages (the offline page); the crm
// web view with a page of a built-in CRM address; the chat, mail and extra
// tab web views with such a page.
struct GrantRow {
  const char* command;
  bool bar_app;
  bool tabs_app;
  bool crm_remote;
  bool content_remote;
};

// clang-format off
const std::vector<GrantRow> kGrantRows = {
    // command                         bar   offline crm   content
    {"auth_revoke",                    yes,  no,     no,   no},
    {"auth_status",                    yes,  no,     no,   no},
    {"bar_ready",                      yes,  no,     no,   no},
    {"clipboard_image",                yes,  no,     yes,  yes},
    {"crm_target",                     yes,  yes,    no,   no},
    {"device_token_status",            no,   no,     yes,  no},
    {"dropped_files",                  yes,  no,     yes,  yes},
    {"focus_next_webview",             yes,  no,     yes,  yes},
    {"nav_back",                       yes,  no,     yes,  yes},
    {"nav_forward",                    yes,  no,     yes,  yes},
    {"nav_home",                       yes,  no,     no,   no},
    {"nav_reload",                     yes,  no,     yes,  yes},
    {"open_devtools",                  yes,  no,     no,   no},
    {"open_tab",                       no,   no,     yes,  yes},
    {"page_notification",              no,   no,     yes,  no},
    {"report_auth_change",             no,   no,     yes,  no},
    {"report_live_status",             no,   no,     yes,  no},
    {"report_page_state",              no,   no,     yes,  yes},
    {"report_tab_unread",              no,   no,     no,   yes},
    {"retry_connection",               yes,  yes,    no,   no},
    {"store_device_token",             no,   no,     yes,  no},
    {"tab_activate",                   yes,  no,     no,   no},
    {"tab_close",                      yes,  no,     no,   no},
    {"tab_new",                        yes,  no,     no,   no},
    {"tab_set_color",                  yes,  no,     no,   no},
    {"update_install",                 yes,  no,     no,   no},
    {"update_status",                  yes,  no,     no,   no},
    {"win_close",                      yes,  no,     no,   no},
    {"win_is_maximized",               yes,  no,     no,   no},
    {"win_minimize",                   yes,  no,     no,   no},
    {"win_toggle_maximize",            yes,  no,     no,   no},
    // The web-view shell's window dragging, for the bar only; the
    // facilities' commands for no page at all.
    {"plugin:window|start_dragging",   yes,  no,     no,   no},
    {"plugin:updater|check",           no,   no,     no,   no},
    {"plugin:autostart|enable",        no,   no,     no,   no},
    {"plugin:window-state|save_window_state", no, no, no,  no},
};
// clang-format on

void PrintTo(const GrantRow& row, std::ostream* os) { *os << row.command; }

constexpr int kOwnCommands = 31;

const std::vector<std::string> kCallers = {"bar", "crm", "chat", "mail", "tab-1", "foo"};

enum class PageKind { App, BuiltIn, Other };

struct Page {
  std::string name;
  CallerOrigin origin;
  PageKind kind;
};

std::vector<Page> pages() {
  const std::string host = built_in_host(build::kProductionCrmUrl);
  return {
      {"app page", CallerOrigin::app_page(), PageKind::App},
      {kProduction + "/", CallerOrigin::remote(kProduction + "/"), PageKind::BuiltIn},
      {kProduction + "/some/path?q#f", CallerOrigin::remote(kProduction + "/some/path?q#f"),
       PageKind::BuiltIn},
      {kTest + "/x", CallerOrigin::remote(kTest + "/x"), PageKind::BuiltIn},
      {"http://" + host + "/", CallerOrigin::remote("http://" + host + "/"), PageKind::Other},
      {"https://evil.example/", CallerOrigin::remote("https://evil.example/"), PageKind::Other},
      {"https://" + host + ":8443/", CallerOrigin::remote("https://" + host + ":8443/"),
       PageKind::Other},
  };
}

bool is_one_of(const std::string& label, std::initializer_list<const char*> labels) {
  return std::any_of(labels.begin(), labels.end(), [&](const char* l) { return label == l; });
}

bool expected_allowed(const GrantRow& row, const std::string& caller, PageKind kind) {
  switch (kind) {
    case PageKind::App:
      return (caller == "bar" && row.bar_app) ||
             (is_one_of(caller, {"crm", "chat", "mail"}) && row.tabs_app);
    case PageKind::BuiltIn:
      return (caller == "crm" && row.crm_remote) ||
             (is_one_of(caller, {"chat", "mail", "tab-1"}) && row.content_remote);
    case PageKind::Other:
      return false;
  }
  return false;
}

class GrantMatrix : public ::testing::TestWithParam<GrantRow> {};

TEST_P(GrantMatrix, AllowsExactlyTheGrantedCallersAndPages) {
  const GrantRow& row = GetParam();
  for (const std::string& caller : kCallers) {
    for (const Page& page : pages()) {
      const GrantDecision decision = check_grant(context(), row.command, caller, page.origin);
      const bool expected = expected_allowed(row, caller, page.kind);
      EXPECT_EQ(decision.allowed(), expected) << caller << " on " << page.name;
      EXPECT_EQ(decision.refusal,
                expected ? "" : "Command " + std::string(row.command) + " not allowed by ACL")
          << caller << " on " << page.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Grants, GrantMatrix, ::testing::ValuesIn(kGrantRows),
                         [](const auto& info) {
                           std::string name = info.param.command;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Nothing is granted beyond the table: every command of the grant table is
// one of its rows.
TEST(GrantTable, GrantsNoCommandOutsideTheTable) {
  std::set<std::string> rows;
  for (const GrantRow& row : kGrantRows) rows.insert(row.command);
  ASSERT_EQ(std::count_if(kGrantRows.begin(), kGrantRows.end(),
                          [](const GrantRow& row) {
                            return !std::string_view(row.command).starts_with("plugin:");
                          }),
            kOwnCommands);
  for (const auto& [command, entries] : context().permissions().grants) {
    EXPECT_TRUE(rows.contains(command)) << command;
    EXPECT_FALSE(entries.empty()) << command;
    EXPECT_LE(entries.size(), 9u) << command;
  }
}

// The bridge refuses a name longer than the longest command before it leaves
// the page's process: the bound admits every command a manifest lists, as it
// is invoked, and no more than the longest of them.
TEST(GrantTable, LongestCommandNameBoundsEveryCommand) {
  std::size_t longest = 0;
  for (const auto& [key, manifest] : context().permissions().manifests) {
    for (const auto& [id, permission] : manifest.permissions) {
      for (const std::string& command : permission.allow) {
        const std::string invoked =
            key == manifest::kAppManifestKey
                ? command
                : "plugin:" + std::string(manifest::plugin_name(key)) + "|" + command;
        longest = std::max(longest, invoked.size());
      }
    }
  }
  EXPECT_EQ(longest, manifest::kLongestCommandName);
  EXPECT_EQ(manifest::kLongestCommandName,
            std::string_view("plugin:window-state|save_window_state").size());
  for (const auto& [command, entries] : context().permissions().grants) {
    EXPECT_LE(command.size(), manifest::kLongestCommandName) << command;
  }
}

// ---------------------------------------------------------------------------
// Edge cases of the check
// ---------------------------------------------------------------------------

TEST(GrantCheck, RefusalNamesTheCommandAsInvoked) {
  const auto crm_page = CallerOrigin::remote(kProduction + "/");
  EXPECT_EQ(check_grant(context(), "tab_close", "crm", crm_page).refusal,
            "Command tab_close not allowed by ACL");
  EXPECT_TRUE(check_grant(context(), "tab_close", "bar", CallerOrigin::app_page()).allowed());

  EXPECT_EQ(
      check_grant(context(), "plugin:updater|install", "bar", CallerOrigin::app_page()).refusal,
      "Command plugin:updater|install not allowed by ACL");
  EXPECT_EQ(check_grant(context(), "no_such_command", "bar", CallerOrigin::app_page()).refusal,
            "Command no_such_command not allowed by ACL");
}

TEST(GrantCheck, NamesMatchWholeAndExactly) {
  for (const char* name : {"Tab_close", "TAB_CLOSE", "tab_close ", " tab_close", "tab-close",
                           "tab_clos", "tab_close\n", "plugin:window|Start_dragging",
                           "window|start_dragging", "start_dragging", ""}) {
    const GrantDecision decision = check_grant(context(), name, "bar", CallerOrigin::app_page());
    EXPECT_FALSE(decision.allowed()) << '"' << name << '"';
    EXPECT_EQ(decision.refusal, "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(GrantCheck, ExtraTabLabelsGoByTheirPrefix) {
  const auto page = CallerOrigin::remote(kProduction + "/");
  struct Case {
    const char* label;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"tab-1", yes},
                                         {"tab-42", yes},
                                         {"tab-", yes},
                                         {"tab-x-y", yes},
                                         {"tab", no},
                                         {"Tab-1", no},
                                         {"xtab-1", no},
                                         {" tab-1", no},
                                         {"bar", no},
                                         {"crm ", no},
                                         {"", no}}) {
    EXPECT_EQ(check_grant(context(), "report_tab_unread", c.label, page).allowed(), c.allowed)
        << '"' << c.label << '"';
  }
}

TEST(GrantCheck, RemotePagesOfTheBuiltInAddresses) {
  const std::string host = built_in_host(build::kProductionCrmUrl);
  struct Case {
    std::string page;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {kProduction, yes},                          // no path at all
      {kProduction + "/?", yes},                   // empty query
      {kProduction + "/a/b/c.html#x", yes},        // deep path and fragment
      {"https://" + host + ":443/x", yes},         // the default port written out
      {"HTTPS://" + host + "/x", yes},             // scheme case is not significant
      {kTest + "/", yes},                          // the test server's address
      {"https://" + host + ":444/", no},           // another port
      {"http://" + host + ":443/", no},            // plain HTTP, even on port 443
      {"wss://" + host + "/", no},                 // another scheme
      {"https://" + host + ".evil.example/", no},  // the host as a prefix
      {"https://evil.example/" + host, no},        // the host in the path
      {"https://evil.example/?u=" + kProduction, no},
      {"about:blank", no},
      {"data:text/html,x", no},
      {"not a url", no},
      {"", no},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        check_grant(context(), "store_device_token", "crm", CallerOrigin::remote(c.page)).allowed(),
        c.allowed)
        << '"' << c.page << '"';
  }
}

TEST(GrantCheck, AppPagesAndRemotePagesAreKeptApart) {
  // The offline page in the CRM tab may retry; the CRM site in the same web
  // view may not.
  EXPECT_TRUE(
      check_grant(context(), "retry_connection", "crm", CallerOrigin::app_page()).allowed());
  EXPECT_TRUE(check_grant(context(), "crm_target", "crm", CallerOrigin::app_page()).allowed());
  EXPECT_FALSE(
      check_grant(context(), "retry_connection", "crm", CallerOrigin::remote(kProduction + "/"))
          .allowed());
  // An app page shown in an extra tab holds nothing.
  for (const GrantRow& row : kGrantRows) {
    EXPECT_FALSE(check_grant(context(), row.command, "tab-3", CallerOrigin::app_page()).allowed())
        << row.command;
  }
}

TEST(GrantCheck, AllowedCallCarriesItsMatchingEntries) {
  const auto decision =
      check_grant(context(), "clipboard_image", "crm", CallerOrigin::remote(kTest + "/x"));
  ASSERT_TRUE(decision.allowed());
  // Both patterns of the test address match; those of the production
  // address do not.
  std::vector<std::string> paths;
  for (const manifest::GrantEntry* entry : decision.entries) {
    ASSERT_TRUE(entry->remote);
    EXPECT_EQ(entry->remote->host(), built_in_host(build::kTestCrmUrl));
    paths.push_back(entry->remote->pathname());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"*", "/*"}));
}

// ---------------------------------------------------------------------------
// The permission data
// ---------------------------------------------------------------------------

TEST(GrantData, HoldsTheFourteenManifests) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : context().permissions().manifests) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "autostart", "core", "core:app",
                                            "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview",
                                            "core:window", "updater", "window-state"}));
}

TEST(GrantData, OwnManifestHasAllowAndDenyForEachCommand) {
  const auto& own = context().permissions().manifests.at("__app-acl__");
  EXPECT_FALSE(own.default_set);
  EXPECT_EQ(own.permissions.size(), 2u * kOwnCommands);
  for (const GrantRow& row : kGrantRows) {
    const std::string command = row.command;
    if (command.starts_with("plugin:")) continue;
    std::string dashed = command;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    ASSERT_TRUE(own.permissions.contains("allow-" + dashed)) << command;
    ASSERT_TRUE(own.permissions.contains("deny-" + dashed)) << command;
    EXPECT_EQ(own.permissions.at("allow-" + dashed), (manifest::Permission{{command}, {}}));
    EXPECT_EQ(own.permissions.at("deny-" + dashed), (manifest::Permission{{}, {command}}));
  }
  EXPECT_EQ(own.permissions.at("allow-tab-close").allow, std::vector<std::string>{"tab_close"});
}

TEST(GrantData, CoreDefaultSetNamesTheNineSets) {
  const auto& core = context().permissions().manifests.at("core");
  ASSERT_TRUE(core.default_set);
  EXPECT_EQ(
      std::set<std::string>(core.default_set->begin(), core.default_set->end()),
      (std::set<std::string>{"core:path:default", "core:event:default", "core:window:default",
                             "core:webview:default", "core:app:default", "core:image:default",
                             "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(core.default_set->size(), 9u);
  EXPECT_TRUE(core.permissions.empty());
}

TEST(GrantData, FacilitiesHaveTheirCommands) {
  const auto& manifests = context().permissions().manifests;
  struct Case {
    const char* key;
    std::vector<std::string> defaults;
  };
  for (const Case& c : std::vector<Case>{
           {"autostart", {"allow-disable", "allow-enable", "allow-is-enabled"}},
           {"updater",
            {"allow-check", "allow-download", "allow-download-and-install", "allow-install"}},
           {"window-state",
            {"allow-filename", "allow-restore-state", "allow-save-window-state"}}}) {
    const auto& manifest = manifests.at(c.key);
    ASSERT_TRUE(manifest.default_set) << c.key;
    std::vector<std::string> defaults = *manifest.default_set;
    std::sort(defaults.begin(), defaults.end());
    EXPECT_EQ(defaults, c.defaults) << c.key;
    EXPECT_EQ(manifest.permissions.size(), 2 * c.defaults.size()) << c.key;
  }
  const auto& window = manifests.at("core:window");
  EXPECT_EQ(window.permissions.at("allow-start-dragging").allow,
            std::vector<std::string>{"start_dragging"});
  EXPECT_EQ(window.permissions.at("deny-start-dragging").deny,
            std::vector<std::string>{"start_dragging"});
}

TEST(GrantData, RemoteGrantsCarryTheFourPatterns) {
  const auto& entries = context().permissions().grants.at("store_device_token");
  std::vector<UrlPattern> patterns;
  for (const auto& entry : entries) {
    ASSERT_TRUE(entry.remote);
    ASSERT_EQ(entry.webviews.size(), 1u);
    EXPECT_EQ(entry.webviews[0].text(), "crm");
    patterns.push_back(*entry.remote);
  }
  std::vector<UrlPattern> expected;
  for (const std::string& text : {kProduction, kProduction + "/*", kTest, kTest + "/*"}) {
    expected.push_back(*UrlPattern::parse(text));
  }
  EXPECT_EQ(patterns, expected);
}

// ---------------------------------------------------------------------------
// The patterns
// ---------------------------------------------------------------------------

TEST(GrantPatterns, AddressPatternsFillWhatTheAddressLeavesOut) {
  struct Case {
    const char* text;
    const char* pathname;
    const char* search;
    const char* hash;
    std::uint16_t port;
  };
  for (const Case& c : std::vector<Case>{
           {"https://crm.example", "*", "*", "*", 443},
           {"https://crm.example/", "*", "*", "*", 443},
           {"https://crm.example/*", "/*", "*", "*", 443},
           {"https://crm.example/a?", "/a", "*", "*", 443},
           {"https://crm.example/a?b=1#", "/a", "b=1", "*", 443},
           {"https://crm.example:8443/a#f", "/a", "*", "f", 8443},
           {"https://CRM.Example:443", "*", "*", "*", 443},
       }) {
    const auto pattern = UrlPattern::parse(c.text);
    ASSERT_TRUE(pattern) << c.text;
    EXPECT_EQ(pattern->scheme(), "https") << c.text;
    EXPECT_EQ(pattern->host(), "crm.example") << c.text;
    EXPECT_EQ(pattern->port(), c.port) << c.text;
    EXPECT_EQ(pattern->pathname(), c.pathname) << c.text;
    EXPECT_EQ(pattern->search(), c.search) << c.text;
    EXPECT_EQ(pattern->hash(), c.hash) << c.text;
  }
}

TEST(GrantPatterns, AddressPatternsThatDoNotParse) {
  for (const char* text : {"", "crm.example", "/relative", "mailto:a@crm.example",
                           "https://user:secret@crm.example/", "https://exa mple/"}) {
    const auto pattern = UrlPattern::parse(text);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_FALSE(pattern.error().empty()) << text;
    }
  }
}

TEST(GrantPatterns, AddressPatternsMatchPathQueryAndFragment) {
  const auto pattern = *UrlPattern::parse("https://crm.example/app/*?mode=*#top");
  struct Case {
    const char* page;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"https://crm.example/app/?mode=x#top", yes},
           {"https://crm.example/app/a/b?mode=#top", yes},
           {"https://crm.example/app?mode=x#top", no},
           {"https://crm.example/app/x?mode=x", no},
           {"https://crm.example/app/x?other=1#top", no},
           {"https://crm.example/other/app/x?mode=x#top", no},
       }) {
    EXPECT_EQ(pattern.matches(*url::Url::parse(c.page)), c.matches) << c.page;
  }
}

TEST(GrantPatterns, LabelGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"bar", "bar", yes},
           {"bar", "bar ", no},
           {"bar", "ba", no},
           {"bar", "Bar", no},
           {"tab-*", "tab-1", yes},
           {"tab-*", "tab-", yes},
           {"tab-*", "tab", no},
           {"tab-*", "xtab-1", no},
           {"t?b", "tab", yes},
           {"t?b", "tb", no},
           {"a*b*c", "aXbYbc", yes},
           {"a*b*c", "aXbYc", yes},
           {"a*b*c", "aXcYb", no},
           {"*", "", yes},
           {"*-*", "tab-1", yes},
       }) {
    const auto glob = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.label), c.matches) << c.pattern << " vs \"" << c.label << '"';
  }
  for (const char* broken : {"", "tab-[0-9]", "{a,b}", "tab\\-1"}) {
    EXPECT_FALSE(GlobPattern::parse(broken)) << broken;
  }
}

}  // namespace
}  // namespace telvo::shell
