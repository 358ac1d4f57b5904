// The window and navigation commands' checks and failures, without a display:
// no window or web view exists here, so each command that reaches for one
// answers with its own "not found" text.
#include "tabs/navigation_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "command_call.h"
#include "log_capture.h"
#include "window/window_commands.h"

namespace telvo::tabs {
namespace {

using json = nlohmann::ordered_json;
using telvo::testing::make_app;
using telvo::testing::manage_state;

// The answer a bar-only command gives when it is called from any other webview.
constexpr const char kBarOnly[] = "bu komut yalnızca pencere barından çağrılabilir";

// Registers both sets of commands into a fresh table on every call, so navigation and window
// commands can be reached by name. caller is the label of the calling webview.
json call_command(const shell::AppHandle& app, const std::string& name, json args,
                  const std::string& caller) {
  commands::CommandTable table;
  register_navigation_commands(table);
  window::register_window_commands(table);
  return telvo::testing::call_command(table, app, name, std::move(args), caller);
}

// Builds the {"error": text} object that a failing command answers with.
json error(const std::string& text) { return json{{"error", text}}; }

TEST(NavigationCommands, ChecksAndMissingTargets) {
  auto app = make_app();
  // Commands run on the main thread, where the shell answers at once.
  app.shared()->main_thread = std::this_thread::get_id();
  auto state = manage_state(app);
  {
    // An active tab in the list, but no web view for it.
    std::lock_guard lock(state->tabs_mutex);
    // The chat tab starts with unread 0; only the one successful report_tab_unread below changes
    // it.
    state->tabs.tabs.push_back(Tab{
        .id = "chat", .title = "Sohbet", .unread = 0, .title_fixed = true, .kind = TabKind::Chat});
    state->tabs.active = "chat";
  }
  struct Case {
    const char* command;
    json args;
    const char* caller;
    json answer;
  };
  // The bar-only commands answer kBarOnly from any other caller, while focus_next_webview from
  // elsewhere looks for the bar webview and fails on that. report_tab_unread checks its arguments
  // first, accepting counts from 0 to 4294967295, then the caller's kind, then whether that tab
  // exists. It is answered with ok for 12000.
  const Case cases[] = {
      {"nav_back", json::object(), "bar", error("etkin sekme bulunamadı")},
      {"nav_forward", json::object(), "crm", error("etkin sekme bulunamadı")},
      {"nav_reload", json::object(), "tab-2", error("etkin sekme bulunamadı")},
      {"nav_home", json::object(), "bar", error("etkin sekme bulunamadı")},
      {"nav_home", json::object(), "crm", error(kBarOnly)},
      {"focus_next_webview", json::object(), "bar", error("etkin sekme bulunamadı")},
      {"focus_next_webview", json::object(), "crm", error("bar webview'ı yok")},
      {"win_minimize", json::object(), "bar", error("ana pencere bulunamadı")},
      {"win_toggle_maximize", json::object(), "bar", error("ana pencere bulunamadı")},
      {"win_is_maximized", json::object(), "bar", error("ana pencere bulunamadı")},
      {"win_is_maximized", json::object(), "chat", error(kBarOnly)},
      {"open_devtools", json::object(), "bar",
       error("devtools yalnızca geliştirme derlemesinde açık")},
      {"open_devtools", json::object(), "tab-1", error(kBarOnly)},
      // Arguments are taken before the caller is looked at.
      {"report_tab_unread", json::object(), "bar",
       error("invalid args `count` for command `report_tab_unread`: missing required key")},
      {"report_tab_unread",
       {{"count", -1}},
       "chat",
       error("invalid args `count` for command `report_tab_unread`: expected an integer from 0 "
             "to 4294967295")},
      {"report_tab_unread",
       {{"count", 3}},
       "tab-1",
       error("yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir")},
      {"report_tab_unread", {{"count", 3}}, "mail", error("sekme bulunamadı")},
      {"report_tab_unread", {{"count", 12000}}, "chat", json{{"ok", nullptr}}},
      {"report_auth_change",
       {{"authenticated", "yes"}},
       "crm",
       error("invalid args `authenticated` for command `report_auth_change`: expected a boolean")},
      {"report_auth_change",
       {{"authenticated", true}},
       "chat",
       error("yalnızca crm webview'ı bildirebilir")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_command(app, c.command, c.args, c.caller), c.answer)
        << c.command << " from " << c.caller << " with " << c.args;
  }
  // The tab list is read under tabs_mutex, the same lock the command would take to change it.
  std::lock_guard lock(state->tabs_mutex);
  // The count of 12000 was accepted yet is stored as 9999, and the failing calls left the tab
  // unchanged.
  EXPECT_EQ(state->tabs.tabs.front().unread, 9999u);
}

// Outside test mode there are no chat and mail tabs: the change is only
// logged.
TEST(NavigationCommandsLogged, AuthChangeLogsEveryCall) {
  // Both identical calls must be logged, so repeating the same change gives two records, not one.
  EXPECT_EXIT(
      telvo::testing::run_logged("telvo_desktop=debug",
                                 [] {
                                   // A fresh app with state but no tabs, so there is nothing to
                                   // reload and only the log record shows the call.
                                   auto app = make_app();
                                   manage_state(app);
                                   const json ok = json{{"ok", nullptr}};
                                   return call_command(app, "report_auth_change",
                                                       {{"authenticated", false}}, "crm") == ok &&
                                          call_command(app, "report_auth_change",
                                                       {{"authenticated", false}}, "crm") == ok;
                                 }),
      ::testing::ExitedWithCode(0),
      telvo::testing::only_records(
          {"INFO CRM oturumu değişti, sohbet ve e-posta sekmeleri yenileniyor "
           "authenticated=false",
           "INFO CRM oturumu değişti, sohbet ve e-posta sekmeleri yenileniyor "
           "authenticated=false"}));
}

}  // namespace
}  // namespace telvo::tabs
