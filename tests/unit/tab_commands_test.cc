// The tab commands on the tab state and the colours file, without a display:
// no tab here has a web view, which the commands treat as the shell does
// (closing or showing a missing view is a no-op).
#include "tabs/tab_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "command_call.h"
#include "commands/dispatcher.h"
#include "log_capture.h"
#include "tabs/tab_state.h"
#include "temp_dir.h"

namespace telvo::tabs {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using telvo::testing::make_app;
using telvo::testing::manage_state;

// The refusal a bar-only command gives any caller other than "bar"; tests reach it by passing
// "crm", "tab-1" or "chat" as the caller.
constexpr const char kBarOnly[] = "bu komut yalnızca pencere barından çağrılabilir";

// Builds a fresh table holding only the tab commands on every call, so no test depends on commands
// registered elsewhere; the caller defaults to "bar", the one caller the tab-managing commands
// accept.
json call_command(const shell::AppHandle& app, const std::string& name, json args,
                  const std::string& caller = "bar") {
  commands::CommandTable table;
  register_tab_commands(table);
  return telvo::testing::call_command(table, app, name, std::move(args), caller);
}

// Expected answers: a refusal is an object whose "error" is the message, a success is {"ok":
// null}.
json error(const std::string& text) { return json{{"error", text}}; }
const json kNull = json{{"ok", nullptr}};

// Each test gets its own temporary folder and application handle; SetUp attaches the state with
// its configuration folder at dir_/config, which is also where colors_file looks.
class TabCommands : public ::testing::Test {
 protected:
  void SetUp() override { state_ = manage_state(app_, false, dir_ / "config"); }

  // Replaces the whole list under the tabs mutex, titling each tab with its id, and sets the
  // active id as given without checking that it is in the list.
  void set_tabs(std::vector<std::pair<std::string, TabKind>> tabs, std::string active) {
    std::lock_guard lock(state_->tabs_mutex);
    state_->tabs.tabs.clear();
    for (auto& [id, kind] : tabs)
      state_->tabs.tabs.push_back(
          Tab{.id = id, .title = id, .unread = 0, .title_fixed = false, .kind = kind});
    state_->tabs.active = std::move(active);
  }
  std::vector<std::string> tab_ids() { return telvo::testing::tab_ids(*state_); }
  std::string active() { return telvo::testing::active_tab(*state_); }
  // A copy taken under the lock, so comparisons read a consistent map.
  std::map<std::string, std::string> colors() {
    std::lock_guard lock(state_->tabs_mutex);
    return state_->tabs.tab_colors;
  }
  // Returns the raw bytes so tests can compare exact formatting; "<missing>" tells an absent file
  // apart from an empty one.
  std::string colors_file() {
    std::ifstream in(dir_ / "config" / "tab-colors.json", std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // temp_ is declared before dir_, and members are initialised in declaration order, so the folder
  // exists before dir_ reads its path.
  telvo::testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
  shell::AppHandle app_ = make_app();
  std::shared_ptr<state::AppState> state_;
};

// Four commands run as tasks; tab_set_color alone runs on the main thread.
TEST_F(TabCommands, RegisteredWithTheirKinds) {
  commands::CommandTable table;
  register_tab_commands(table);
  for (const char* name : {"open_tab", "tab_new", "tab_activate", "tab_close"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->kind, commands::CommandKind::Task) << name;
  }
  ASSERT_NE(table.find("tab_set_color"), nullptr);
  EXPECT_EQ(table.find("tab_set_color")->kind, commands::CommandKind::MainThread);
}

// Closing the active tab hands focus to its left neighbour; closing any other tab leaves the
// active id alone. With crm, tab-1, tab-2 and tab-3 and tab-3 active at index 3, closing it
// activates index 2, which is tab-2.
TEST_F(TabCommands, CloseChoosesTheLeftNeighbourOnlyForTheActiveTab) {
  const std::vector<std::pair<std::string, TabKind>> tabs = {{"crm", TabKind::Main},
                                                             {"tab-1", TabKind::Extra},
                                                             {"tab-2", TabKind::Extra},
                                                             {"tab-3", TabKind::Extra}};
  struct Case {
    const char* name;
    std::string active, close;
    std::vector<std::string> left;
    std::string active_after;
  };
  // Each case gives the active id before, the id closed, the ids left in order and the active id
  // after.
  const Case cases[] = {
      {"active third -> second", "tab-3", "tab-3", {"crm", "tab-1", "tab-2"}, "tab-2"},
      {"active first extra -> crm", "tab-1", "tab-1", {"crm", "tab-2", "tab-3"}, "crm"},
      {"inactive: active stays", "tab-3", "tab-1", {"crm", "tab-2", "tab-3"}, "tab-3"},
  };
  // set_tabs restores all four tabs before each case, so no case sees another's close.
  for (const Case& c : cases) {
    set_tabs(tabs, c.active);
    EXPECT_EQ(call_command(app_, "tab_close", {{"id", c.close}}), kNull) << c.name;
    EXPECT_EQ(tab_ids(), c.left) << c.name;
    EXPECT_EQ(active(), c.active_after) << c.name;
  }

  // The lone extra tab at index 0 (no CRM tab in the list) hands over to the
  // tab that moved into its place.
  set_tabs({{"tab-7", TabKind::Extra}, {"tab-8", TabKind::Extra}}, "tab-7");
  // tab-7 at index 0 has no left neighbour, so the tab now at index 0, tab-8, becomes active.
  EXPECT_EQ(call_command(app_, "tab_close", {{"id", "tab-7"}}), kNull);
  EXPECT_EQ(active(), "tab-8");
  // The last tab of all: nothing left to activate; the list is empty.
  EXPECT_EQ(call_command(app_, "tab_close", {{"id", "tab-8"}}), kNull);
  EXPECT_TRUE(tab_ids().empty());
}

// Every refusal must leave both the list and the active tab as set: Main and Chat tabs are fixed,
// an unknown id is not found, and a caller other than "bar" is refused.
TEST_F(TabCommands, CloseRefusals) {
  set_tabs({{"crm", TabKind::Main}, {"chat", TabKind::Chat}, {"tab-1", TabKind::Extra}}, "tab-1");
  struct Case {
    json args;
    std::string caller;
    json answer;
  };
  // Each case pairs arguments and caller with the exact error answer.
  const Case cases[] = {
      {{{"id", "crm"}}, "bar", error("sabit sekme kapatılamaz")},
      {{{"id", "chat"}}, "bar", error("sabit sekme kapatılamaz")},
      {{{"id", "tab-9"}}, "bar", error("sekme bulunamadı")},
      {{{"id", "tab-1"}}, "crm", error(kBarOnly)},
      // A missing id is the argument error, not a tab error.
      {json::object(), "bar",
       error("invalid args `id` for command `tab_close`: missing required key")},
  };
  for (const Case& c : cases) {
    // The list and the active id are checked after every refusal, so a refusal that changed state
    // partly would still fail.
    EXPECT_EQ(call_command(app_, "tab_close", c.args, c.caller), c.answer) << c.args;
    EXPECT_EQ(tab_ids(), (std::vector<std::string>{"crm", "chat", "tab-1"}));
    EXPECT_EQ(active(), "tab-1");
  }
}

// An unknown id answers null just as a success does, so only the active id shows whether anything
// happened; a caller other than "bar" is refused and the active tab stays tab-1.
TEST_F(TabCommands, ActivateOfAnUnknownIdChangesNothing) {
  set_tabs({{"crm", TabKind::Main}, {"tab-1", TabKind::Extra}}, "crm");
  EXPECT_EQ(call_command(app_, "tab_activate", {{"id", "tab-5"}}), kNull);
  EXPECT_EQ(active(), "crm");
  EXPECT_EQ(call_command(app_, "tab_activate", {{"id", "tab-1"}}), kNull);
  EXPECT_EQ(active(), "tab-1");
  EXPECT_EQ(call_command(app_, "tab_activate", {{"id", "crm"}}, "tab-1"), error(kBarOnly));
  EXPECT_EQ(active(), "tab-1");
}

// "crm" with a bad colour gets the tab refusal, so the id is checked first. tab-1 cannot be
// coloured even with a valid colour, while chat and mail need '#' and exactly six hex digits: a
// missing '#', five or seven digits or a 'g' all fail.
TEST_F(TabCommands, SetColorValidatesIdBeforeColour) {
  struct Case {
    json args;
    const char* answer;
  };
  const Case cases[] = {
      {{{"id", "crm"}, {"color", "nope"}}, "bu sekmenin rengi değiştirilemez"},
      {{{"id", "tab-1"}, {"color", "#112233"}}, "bu sekmenin rengi değiştirilemez"},
      {{{"id", "chat"}, {"color", "10b981"}}, "renk #rrggbb biçiminde olmalı"},
      {{{"id", "chat"}, {"color", "#10b98"}}, "renk #rrggbb biçiminde olmalı"},
      {{{"id", "chat"}, {"color", "#10b9811"}}, "renk #rrggbb biçiminde olmalı"},
      {{{"id", "mail"}, {"color", "#10b98g"}}, "renk #rrggbb biçiminde olmalı"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_command(app_, "tab_set_color", c.args), error(c.answer)) << c.args;
  }
  // No refusal touches memory or disk: the map stays empty and the file is never created.
  EXPECT_TRUE(colors().empty());
  EXPECT_EQ(colors_file(), "<missing>");
}

// The steps share one state, each starting from where the last one left off.
TEST_F(TabCommands, SetColorStoresLowerCaseAndDropsDefaults) {
  // Each step: the call, then the map and the file as they must stand.
  struct Step {
    json args;
    std::map<std::string, std::string> colors;
    const char* file;
  };
  const Step steps[] = {
      // Null with nothing stored still writes the (empty) file.
      {{{"id", "chat"}, {"color", nullptr}}, {}, "{}"},
      {{{"id", "mail"}, {"color", "#ABCDEF"}},
       {{"mail", "#abcdef"}},
       "{\n  \"mail\": \"#abcdef\"\n}"},
      {{{"id", "chat"}, {"color", "#112233"}},
       {{"chat", "#112233"}, {"mail", "#abcdef"}},
       "{\n  \"chat\": \"#112233\",\n  \"mail\": \"#abcdef\"\n}"},
      // The mail default in capitals removes the stored mail colour.
      {{{"id", "mail"}, {"color", "#3B82F6"}},
       {{"chat", "#112233"}},
       "{\n  \"chat\": \"#112233\"\n}"},
      // An absent colour counts as null.
      {{{"id", "chat"}}, {}, "{}"},
  };
  // Input is stored lower-case (#ABCDEF becomes #abcdef), and the file lists keys sorted with a
  // two-space indent; a colour equal to the tab's default, compared without regard to case,
  // deletes the entry instead of storing it.
  for (const Step& step : steps) {
    EXPECT_EQ(call_command(app_, "tab_set_color", step.args), kNull) << step.args;
    EXPECT_EQ(colors(), step.colors) << step.args;
    EXPECT_EQ(colors_file(), step.file) << step.args;
  }
}

// The refused call must not store the colour either.
TEST_F(TabCommands, SetColorFromAnotherCallerIsRefused) {
  EXPECT_EQ(call_command(app_, "tab_set_color", {{"id", "chat"}, {"color", "#112233"}}, "chat"),
            error(kBarOnly));
  EXPECT_TRUE(colors().empty());
}

// A configuration folder that cannot be made: the colour holds in memory, the
// call answers null and the failure is a WARN.
TEST(TabCommandsLogged, UnwritableConfigFolderKeepsTheColourAndWarns) {
  // The configuration path runs through a regular file, so the folder cannot be made; the pattern
  // requires the captured output to be a single timestamped WARN line.
  EXPECT_EXIT(telvo::testing::run_logged(
                  "telvo_desktop::tabs=warn",
                  [] {
                    telvo::testing::TempDir temp;
                    const fs::path& dir = temp.path();
                    // A regular file named "file" makes dir/file/config impossible to create.
                    std::ofstream(dir / "file") << "not a folder";
                    auto app = make_app();
                    auto state = manage_state(app, false, dir / "file" / "config");
                    const json answer =
                        call_command(app, "tab_set_color", {{"id", "chat"}, {"color", "#112233"}});
                    std::lock_guard lock(state->tabs_mutex);
                    // at() throws if no "chat" entry was stored, so this also proves the entry
                    // exists.
                    const bool kept = state->tabs.tab_colors.at("chat") == "#112233";
                    return answer == kNull && kept;
                  }),
              ::testing::ExitedWithCode(0),
              "^[-0-9T:.]+Z +WARN sekme renkleri kaydedilemedi error=[^\n]+\n$");
}

// For each refused scheme, open_tab from "crm" still answers null, opens no tab, and must log
// exactly one WARN line naming the scheme in lower-case letters.
TEST(TabCommandsLogged, OpenTabOfARefusedSchemeOpensNothing) {
  // Other origins go to the desktop's handler, which refuses these schemes.
  for (const char* address : {"javascript:alert(1)", "file:///etc/passwd"}) {
    EXPECT_EXIT(telvo::testing::run_logged(
                    "telvo_desktop=debug",
                    [address] {
                      auto app = make_app();
                      auto state = manage_state(app);
                      const json answer = call_command(app, "open_tab", {{"url", address}}, "crm");
                      std::lock_guard lock(state->tabs_mutex);
                      return answer == kNull && state->tabs.tabs.empty();
                    }),
                ::testing::ExitedWithCode(0),
                "^[-0-9T:.]+Z +WARN izin verilmeyen şema, dışarı açılmadı scheme=[a-z]+\n$")
        << address;
  }
}

// Only the "crm" caller may open tabs ("bar" and "tab" are refused); an address with a space fails
// URL parsing, and a numeric title is an argument error. No case adds a tab.
TEST_F(TabCommands, OpenTabRefusals) {
  struct Case {
    json args;
    std::string caller;
    json answer;
  };
  const Case cases[] = {
      {{{"url", "/rapor"}}, "bar", error("yalnızca CRM sekmeleri sekme açabilir")},
      {{{"url", "/rapor"}}, "tab", error("yalnızca CRM sekmeleri sekme açabilir")},
      {{{"url", "https://exa mple.com/"}}, "crm", error("invalid domain character")},
      {{{"url", "/rapor"}, {"title", 5}},
       "crm",
       error("invalid args `title` for command `open_tab`: expected a string or null")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_command(app_, "open_tab", c.args, c.caller), c.answer) << c.args;
  }
  EXPECT_TRUE(tab_ids().empty());
}

}  // namespace
}  // namespace telvo::tabs
