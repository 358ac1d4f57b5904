/*
 * Checks the bar's startup payload: bar_boot_json writes a BarBoot (theme, tab list, update
 * status, platform, left inset, custom-controls flag and test flag) as compact JSON text in a
 * fixed member order, embedding the theme and update writers' own output, and fails when the theme
 * writer fails. The bar_ready command, registered by register_bar_commands as a main-thread
 * command, builds that payload from the managed AppState and answers only the web view labelled
 * bar. Tests reach it through a command table, or through a raw IpcCall whose reply captures the
 * exact text.
 */
#include "bar/bar_boot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "command_call.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "shell/core/app_shared.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"

namespace telvo::bar {
namespace {

using json = nlohmann::ordered_json;

using telvo::testing::make_app;
using telvo::testing::manage_state;

// Calls the command as the dispatcher would, from the web view `caller`;
// gives the answer the page sees: {"ok": value} or {"error": text}.
json call_bar_ready(const shell::AppHandle& app, const std::string& caller) {
  // A fresh table per call; when bar_ready is absent the returned string makes every comparison
  // fail visibly.
  commands::CommandTable table;
  register_bar_commands(table);
  if (table.find("bar_ready") == nullptr) return "not registered";
  EXPECT_EQ(table.find("bar_ready")->kind, commands::CommandKind::MainThread);
  return telvo::testing::call_command(table, app, "bar_ready", json::object(), caller);
}

// The chat tab (12 unread) and the active CRM tab, while an update check runs.
void show_chat_and_crm_while_checking(state::AppState& state) {
  // Chat is a Chat-kind tab, so the payload adds its default icon and colour; the CRM tab is
  // Main-kind and gets neither.
  state.tabs.tabs = {
      {.id = "chat",
       .title = "Sohbet",
       .unread = 12,
       .title_fixed = true,
       .kind = tabs::TabKind::Chat},
      {.id = "crm", .title = "CRM", .unread = 0, .title_fixed = true, .kind = tabs::TabKind::Main},
  };
  state.tabs.active = "crm";
  state.update.phase = update::UpdatePhase::Checking;
}

BarBoot sample_boot() {
  BarBoot boot;
  boot.theme = theme::fallback_theme(theme::ThemeScheme::Light);
  boot.theme.source = theme::ThemeSource::Crm;
  boot.theme.font_size_px = 13.5f;
  // Tab fields go by position: id, title, closable, icon, colour, unread.
  boot.tabs.tabs = {{"crm", "Telvo", false, std::nullopt, std::nullopt, 4},
                    {"tab-2", "Rapor", true, std::nullopt, std::nullopt, 0}};
  boot.tabs.active = "tab-2";
  boot.update = update::new_update_status("0.9.1");
  boot.update.phase = update::UpdatePhase::Available;
  boot.update.new_version = "0.9.4";
  boot.update.notes = "Düzeltmeler";
  return boot;
}

TEST(BarBootTest, WritesTheMembersInOrderCompact) {
  BarBoot boot = sample_boot();
  // Only the final test member changes with the flag.
  for (bool test : {false, true}) {
    boot.test = test;
    const auto text = bar_boot_json(boot);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(
        *text,
        R"({"theme":)" + *theme::theme_json(boot.theme) +
            R"(,"tabs":{"tabs":[)"
            R"({"id":"crm","title":"Telvo","closable":false,"icon":null,"color":null,"unread":4},)"
            R"({"id":"tab-2","title":"Rapor","closable":true,"icon":null,"color":null,"unread":0}],)"
            R"("active":"tab-2"},"update":)" +
            update::update_status_json(boot.update) +
            R"(,"platform":"linux","leftInset":0.0,"customControls":true,"test":)" +
            (test ? "true" : "false") + "}");
  }
  // The theme keeps its own form inside the payload.
  EXPECT_NE(bar_boot_json(boot)->find(R"("font_size_px":13.5})"), std::string::npos);
  // The update writer's output starts with phase and currentVersion.
  EXPECT_NE(bar_boot_json(boot)->find(R"("phase":"available","currentVersion":"0.9.1")"),
            std::string::npos);
}

TEST(BarBootTest, ThemeWriterFailureIsAnError) {
  BarBoot boot = sample_boot();
  // A byte that cannot start valid UTF-8 makes the theme writer fail, and bar_boot_json passes
  // that error on with the field's name.
  boot.theme.font_family = "Inter\xFF";
  const auto text = bar_boot_json(boot);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().find("font_family"), std::string::npos) << text.error();
}

TEST(BarBootTest, BarReadyAnswersTheCurrentState) {
  const shell::AppHandle app = make_app();
  // test=true in the managed state comes back as the payload's test member.
  auto state = manage_state(app, /*test=*/true);
  {
    std::lock_guard lock(state->theme_mutex);
    state->theme.accent = "#3584e4";
    state->theme.font_size_px = 14.0f;
  }
  show_chat_and_crm_while_checking(*state);

  const json answer = call_bar_ready(app, "bar");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const json& boot = answer["ok"];
  EXPECT_EQ(boot["theme"], json::parse(*theme::theme_json(state->theme)));
  EXPECT_EQ(boot["theme"]["accent"], "#3584e4");
  EXPECT_EQ(boot["tabs"], json::parse(R"({"tabs":[
      {"id":"chat","title":"Sohbet","closable":false,"icon":"chat","color":"#10b981","unread":12},
      {"id":"crm","title":"CRM","closable":false,"icon":null,"color":null,"unread":0}],
      "active":"crm"})"));
  EXPECT_EQ(boot["update"], json::parse(update::update_status_json(state->update)));
  EXPECT_EQ(boot["update"]["phase"], "checking");
  EXPECT_EQ(boot["platform"], "linux");
  EXPECT_TRUE(boot["leftInset"].is_number_float());
  // leftInset is written as the double 0.0, not the integer 0.
  EXPECT_EQ(boot["leftInset"].dump(), "0.0");
  EXPECT_EQ(boot["customControls"], true);
  EXPECT_EQ(boot["test"], true);
  // Exactly seven members, none beyond those checked.
  EXPECT_EQ(boot.size(), 7u);
}

// The page receives the payload as text: its keys, and those of every object
// inside, come in the bar protocol's order, not sorted.
TEST(BarBootTest, BarReadyAnswerTextKeepsTheKeyOrder) {
  const shell::AppHandle app = make_app();
  auto state = manage_state(app, /*test=*/true);
  show_chat_and_crm_while_checking(*state);

  std::string text;
  // The reply callback keeps the raw answer text, so key order is checked as the page receives it
  // rather than after parsing.
  commands::IpcCall call{"bar_ready", json::object(), "bar", app,
                         shell::IpcReply([&text](bool resolved, std::string answer) {
                           EXPECT_TRUE(resolved) << answer;
                           text = std::move(answer);
                         })};
  // bar_ready is called directly, without a command table, and its result settles the reply.
  call.reply.settle(bar_ready(call));

  const std::string update = update::update_status_json(state->update);
  // Fixed start of the update writer's output, checked so the expected text below is pinned to
  // that order.
  const std::string update_start =
      R"({"phase":"checking","currentVersion":"0.9.1","newVersion":null,"notes":null,)"
      R"("selfInstallable":)";
  EXPECT_EQ(update.substr(0, update_start.size()), update_start);
  EXPECT_EQ(
      text,
      R"({"theme":)" + *theme::theme_json(state->theme) +
          R"(,"tabs":{"tabs":[)"
          R"({"id":"chat","title":"Sohbet","closable":false,"icon":"chat","color":"#10b981",)"
          R"("unread":12},)"
          R"({"id":"crm","title":"CRM","closable":false,"icon":null,"color":null,"unread":0}],)"
          R"("active":"crm"},"update":)" +
          update + R"(,"platform":"linux","leftInset":0.0,"customControls":true,"test":true})");
  EXPECT_EQ(theme::theme_json(state->theme)->substr(0, 10), R"({"source":)");
}

TEST(BarBootTest, BarReadyOnlyAnswersTheBar) {
  const shell::AppHandle app = make_app();
  manage_state(app, /*test=*/false);
  // The caller must be exactly bar: case and trailing spaces count.
  for (const char* caller : {"crm", "chat", "tab-1", "Bar", "bar ", ""}) {
    EXPECT_EQ(call_bar_ready(app, caller),
              json({{"error", "bu komut yalnızca pencere barından çağrılabilir"}}))
        << caller;
  }
  EXPECT_EQ(call_bar_ready(app, "bar")["ok"]["test"], false);
}

TEST(BarBootTest, BarReadyWithoutAppStateIsAnError) {
  const shell::AppHandle app = make_app();
  // Without managed AppState bar_ready answers an error rather than defaults.
  EXPECT_EQ(call_bar_ready(app, "bar"), json({{"error", "uygulama durumu bulunamadı"}}));
}

TEST(BarBootTest, CurrentUpdateStatusCopiesTheStoredOne) {
  const shell::AppHandle app = make_app();
  // No AppState: a fresh record of the running version.
  const update::UpdateStatus fresh = update::current_update_status(app);
  EXPECT_EQ(fresh, update::new_update_status(app.context().version()));
  EXPECT_EQ(fresh.current_version, "0.9.1");
  EXPECT_EQ(fresh.phase, update::UpdatePhase::Idle);

  auto state = manage_state(app, /*test=*/false);
  state->update.phase = update::UpdatePhase::Error;
  state->update.error = "zaman aşımı";
  // With AppState the result is the stored record, including its Error phase and text.
  update::UpdateStatus copy = update::current_update_status(app);
  EXPECT_EQ(copy, state->update);
  // A copy: changing it leaves the stored record alone.
  copy.phase = update::UpdatePhase::Idle;
  EXPECT_EQ(state->update.phase, update::UpdatePhase::Error);
}

}  // namespace
}  // namespace telvo::bar
