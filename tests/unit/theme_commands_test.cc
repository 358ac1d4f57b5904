/*
 * Tests report_page_state, the command through which content tabs send the page's look, called
 * through a Dispatcher on a one-thread TaskPool. The state starts from the dark fallback theme.
 * Each test checks the reply, the theme stored under theme_mutex, and theme-cache.json in the
 * configuration folder. Argument errors come before the caller check; unusable or unchanged
 * reports answer null and write nothing; a failed cache write still keeps the theme. The death
 * test runs in a child process and matches its log records in order.
 */
#include "theme/theme_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "command_call.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "commands/task_pool.h"
#include "log_capture.h"
#include "state/app_state.h"
#include "temp_dir.h"
#include "theme/page_report.h"
#include "theme/theme.h"
#include "theme/theme_report.h"

namespace telvo::theme {
namespace {

using telvo::testing::read_file;

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The refusal payload for callers that are not content tabs.
constexpr const char* kRefused = "yalnızca CRM sekmeleri rapor gönderebilir";

using telvo::testing::TempDir;

// Only names directly inside dir; directory_iterator throws for a missing folder, so it is used
// only on folders that exist.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

json report(const char* text) { return json::parse(text); }

// Reports of the page script, as it sends them.
const json kDarkReport =
    report(R"({"title":"Telvo CRM","url":"https://crm.example/","scheme":"dark",)"
           R"("general_theme":"dark","grid_palette":"default","font_family":"Inter, sans-serif",)"
           R"("font_size":"14px","colors":{"bg":"#1a1b1e","panel":"#25262b","border":"#373a40",)"
           R"("text":"#c1c2c5","text_muted":"#909296","accent":"#228be6","success":"#40c057",)"
           R"("danger":"#fa5252"}})");
// Gives only scheme, bg and accent, with the accent as translucent rgba, which the derived theme
// turns into a solid colour.
const json kLightReport =
    report(R"J({"scheme":"light","colors":{"bg":"#f8f9fa","accent":"rgba(34, 139, 230, 0.8)"}})J");

// The running application's side: an application handle with AppState, the
// configuration folder at `config_dir`, and the dispatcher with the theme
// commands.
class ReportPageStateTest : public ::testing::Test {
 protected:
  // The cache then lies at temp/config/test/theme-cache.json, the path cache() builds.
  void SetUp() override { start(temp_.path() / "config" / "test"); }

  // Tests call this again to change the configuration folder; each call replaces app_, state_ and
  // dispatcher_ with new ones.
  void start(std::optional<fs::path> config_dir) {
    app_ = telvo::testing::make_app();
    config::LaunchConfig config;
    config.crm_url = *url::Url::parse("https://crm.example");
    config.config_dir = std::move(config_dir);
    // The dark fallback theme is the baseline that refused and unusable reports must leave in
    // place.
    state_ = std::make_shared<state::AppState>(
        std::move(config), "crm.example", auth::TokenState::Missing, std::nullopt,
        fallback_theme(ThemeScheme::Dark), update::new_update_status("0.9.1"));
    shell::manage(*app_, state_);
    commands::CommandTable table;
    register_theme_commands(table);
    dispatcher_ = std::make_unique<commands::Dispatcher>(std::move(table), pool_);
  }

  // resolved is true for a success and false for a rejection; payload holds the returned value or
  // the error text.
  struct Answer {
    bool resolved = false;
    json payload;
  };

  // Calls report_page_state as the page `caller` with these arguments.
  Answer send(const std::string& caller, json args) {
    // The reply callback appends to a local vector; exactly one answer is expected, and "<no
    // answer>" is the payload returned when none arrives, so comparisons fail instead of reading
    // an empty vector.
    std::vector<Answer> answers;
    commands::IpcCall call{"report_page_state", std::move(args), caller, *app_,
                           telvo::testing::recording_reply([&answers](bool resolved, json payload) {
                             answers.push_back({resolved, std::move(payload)});
                           })};
    EXPECT_TRUE(dispatcher_->invoke_handler(std::move(call)));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{false, "<no answer>"} : answers.front();
  }
  Answer send_report(const json& report, const std::string& caller = "crm") {
    return send(caller, json{{"report", report}});
  }

  Theme stored() {
    std::lock_guard lock(state_->theme_mutex);
    return state_->theme;
  }
  fs::path cache() const { return temp_.path() / "config" / "test" / "theme-cache.json"; }

  // Builds the expected theme through the same parsing and conversion the command uses; a failure
  // at either step is recorded and a default Theme is returned.
  static Theme derived(const json& report) {
    const std::optional<PageReport> parsed = parse_page_report(report);
    EXPECT_TRUE(parsed) << report;
    const auto theme = theme_from_report(parsed.value_or(PageReport{}));
    EXPECT_TRUE(theme) << report;
    return theme.value_or(Theme{});
  }

  TempDir temp_;
  commands::TaskPool pool_{1};
  std::optional<shell::AppHandle> app_;
  std::shared_ptr<state::AppState> state_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

// Each case resets the theme and removes the cache, so an accepted report must store and write
// anew, and a refused one must leave both untouched.
TEST_F(ReportPageStateTest, ContentTabsReportAndOthersAreRefused) {
  struct Case {
    const char* caller;
    bool accepted;
  };
  const Case cases[] = {
      {"crm", true},      {"chat", true},  {"mail", true},    {"tab-1", true}, {"tab-", true},
      {"bar", false},     {"", false},     {"CRM", false},    {"tab", false},  {"crm ", false},
      {"offline", false}, {"main", false}, {"xtab-1", false},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(state_->theme_mutex);
      state_->theme = fallback_theme(ThemeScheme::Dark);
    }
    std::error_code ec;
    fs::remove(cache(), ec);

    const Answer answer = send_report(kDarkReport, c.caller);
    if (c.accepted) {
      EXPECT_TRUE(answer.resolved) << c.caller;
      EXPECT_EQ(answer.payload, nullptr) << c.caller;
      EXPECT_EQ(stored(), derived(kDarkReport)) << c.caller;
      EXPECT_TRUE(fs::exists(cache())) << c.caller;
    } else {
      EXPECT_FALSE(answer.resolved) << c.caller;
      EXPECT_EQ(answer.payload, kRefused) << c.caller;
      EXPECT_EQ(stored(), fallback_theme(ThemeScheme::Dark)) << c.caller;
      EXPECT_FALSE(fs::exists(cache())) << c.caller;
    }
  }
}

// Every malformed argument gets the same error for "crm" and for "bar", so arguments are parsed
// before the caller is checked. Messages name the key and, for a nested field, its path such as
// colors.accent. Null arguments count as a missing key; an array is not an object.
TEST_F(ReportPageStateTest, ArgumentErrorsComeBeforeTheCallerCheck) {
  const std::string prefix = "invalid args `report` for command `report_page_state`: ";
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::object(), prefix + "missing required key"},
      {nullptr, prefix + "missing required key"},
      {json{{"reports", kDarkReport}}, prefix + "missing required key"},
      {json{{"report", nullptr}}, prefix + "invalid type: null, expected struct PageReport"},
      {json{{"report", "dark"}},
       prefix + "invalid type: string \"dark\", expected struct PageReport"},
      {json{{"report", json::array({kDarkReport})}},
       prefix + "invalid type: sequence, expected struct PageReport"},
      {json{{"report", report(R"({"scheme":"dark","colors":{"bg":"#000","accent":255}})")}},
       prefix + "invalid type: integer `255`, expected a string (at `colors.accent`)"},
      {json{{"report", report(R"({"scheme":["dark"]})")}},
       prefix + "invalid type: sequence, expected a string (at `scheme`)"},
      {json::array({kDarkReport}), prefix + "the arguments are not a JSON object"},
  };
  for (const char* caller : {"crm", "bar"}) {
    for (const Case& c : cases) {
      const Answer answer = send(caller, c.args);
      EXPECT_FALSE(answer.resolved) << caller << ' ' << c.args;
      EXPECT_EQ(answer.payload, c.error) << caller << ' ' << c.args;
    }
  }
  EXPECT_EQ(stored(), fallback_theme(ThemeScheme::Dark));
  // Not even the configuration folder was created.
  EXPECT_FALSE(fs::exists(cache().parent_path()));

  // Keys other than "report" are ignored.
  const Answer answer = send("tab-2", json{{"report", kLightReport}, {"extra", 1}});
  EXPECT_TRUE(answer.resolved) << answer.payload;
  EXPECT_EQ(stored(), derived(kLightReport));
}

// Each report answers null yet changes nothing: scheme is case-sensitive ("Dark" fails), scheme,
// bg and accent are each required, and colours that give no solid value (a CSS var, the name
// "blue") make the report unusable.
TEST_F(ReportPageStateTest, UnusableReportsAreIgnoredSilently) {
  const char* reports[] = {
      R"({"scheme":"Dark","colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"scheme":"dark"})",
      R"({"scheme":"dark","colors":{"accent":"#f59f0b"}})",
      R"({"scheme":"dark","colors":{"bg":"#101010"}})",
      R"J({"scheme":"dark","colors":{"bg":"var(--bg)","accent":"#f59f0b"}})J",
      R"({"scheme":"light","colors":{"bg":"#ffffff","accent":"blue"}})",
  };
  for (const char* text : reports) {
    const Answer answer = send_report(report(text));
    EXPECT_TRUE(answer.resolved) << text;
    EXPECT_EQ(answer.payload, nullptr) << text;
  }
  EXPECT_EQ(stored(), fallback_theme(ThemeScheme::Dark));
  EXPECT_FALSE(fs::exists(cache().parent_path()));

  // After a used report, an unusable one leaves it in place.
  send_report(kLightReport);
  // Keeping the bytes shows the later unusable report leaves the file as it was.
  const std::string cached = read_file(cache());
  send_report(report(reports[0]));
  EXPECT_EQ(stored(), derived(kLightReport));
  EXPECT_EQ(read_file(cache()), cached);
}

TEST_F(ReportPageStateTest, AChangedThemeIsStoredAndCachedWhole) {
  const Answer answer = send_report(kDarkReport);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.payload, nullptr);

  // Fields the report gives replace those of the dark fallback; the font family gets the fallback
  // stack appended, and "14px" becomes 14.0.
  Theme expected = fallback_theme(ThemeScheme::Dark);
  expected.source = ThemeSource::Crm;
  expected.bg = "#1a1b1e";
  expected.panel = "#25262b";
  expected.border = "#373a40";
  expected.text = "#c1c2c5";
  expected.text_muted = "#909296";
  expected.accent = "#228be6";
  expected.accent_text = "#111111";
  expected.danger = "#fa5252";
  expected.success = "#40c057";
  expected.font_family = "Inter, sans-serif, ui-sans-serif, system-ui, sans-serif";
  expected.font_size_px = 14.0f;
  EXPECT_EQ(stored(), expected);

  // The folder was created; the file holds the theme JSON and nothing else.
  EXPECT_EQ(read_file(cache()),
            R"({"source":"crm","scheme":"dark","bg":"#1a1b1e","panel":"#25262b",)"
            R"("border":"#373a40","text":"#c1c2c5","text_muted":"#909296","accent":"#228be6",)"
            R"("accent_text":"#111111","danger":"#fa5252","success":"#40c057",)"
            R"("font_family":"Inter, sans-serif, ui-sans-serif, system-ui, sans-serif",)"
            R"("font_size_px":14.0})");
  // The folder holds the cache file and nothing else.
  EXPECT_EQ(names_in(cache().parent_path()), std::set<std::string>{"theme-cache.json"});

  // Another page's report replaces it completely.
  send_report(kLightReport, "chat");
  // Blending 0.8 of rgba(34, 139, 230) over 255: 0.8×34+51 = 78.2 → 4e, 0.8×139+51 = 162.2 → a2,
  // 0.8×230+51 = 235 → eb.
  const Theme light = derived(kLightReport);
  EXPECT_EQ(light.accent, "#4ea2eb");  // 80 % over the white canvas
  EXPECT_EQ(stored(), light);
  EXPECT_EQ(read_file(cache()), *theme_json(light));
  EXPECT_EQ(names_in(cache().parent_path()), std::set<std::string>{"theme-cache.json"});
}

// The comparison is on the derived Theme, not the report: a new title, an unused colour, and bg as
// rgb(26, 27, 30), which is #1a1b1e, give the same theme, so the deleted cache must stay absent.
TEST_F(ReportPageStateTest, AReportThatGivesTheStoredThemeWritesNothing) {
  send_report(kDarkReport);
  const Theme first = stored();
  ASSERT_TRUE(fs::exists(cache()));
  fs::remove(cache());

  // The same report, and one that differs only in what the theme does not
  // use, change nothing: the cache is not written again.
  json same_theme = kDarkReport;
  same_theme["title"] = "Başka sayfa";
  same_theme["colors"]["link"] = "#ff00ff";
  same_theme["colors"]["bg"] = "rgb(26, 27, 30)";
  for (const json& again : {kDarkReport, same_theme}) {
    const Answer answer = send_report(again, "tab-4");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.payload, nullptr);
    EXPECT_EQ(stored(), first);
    EXPECT_FALSE(fs::exists(cache())) << again;
  }

  // A change in a single field is a change.
  json bigger = kDarkReport;
  // "14.5px" parses to 14.5, a different theme, so the cache is written again.
  bigger["font_size"] = "14.5px";
  send_report(bigger);
  EXPECT_EQ(stored().font_size_px, 14.5f);
  EXPECT_TRUE(fs::exists(cache()));
}

// Both an absent folder and an empty path run with the working folder moved into the temporary
// folder, so any relative write would show up there; it is restored before that folder is checked
// to be empty.
TEST_F(ReportPageStateTest, WithoutAConfigurationFolderThereIsNoCache) {
  // A relative cache path would land in the working folder.
  const fs::path working = fs::current_path();
  fs::current_path(temp_.path());
  for (const std::optional<fs::path>& dir :
       {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
    start(dir);
    const Answer answer = send_report(kDarkReport);
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(stored(), derived(kDarkReport));
  }
  fs::current_path(working);
  EXPECT_TRUE(names_in(temp_.path()).empty());
}

TEST_F(ReportPageStateTest, AFailedCacheWriteStillStoresTheTheme) {
  // The configuration folder cannot be created under a regular file.
  std::ofstream(temp_.path() / "plain") << "x";
  // The folder cannot be made, yet the theme is stored and the file under the path keeps its
  // single byte.
  start(temp_.path() / "plain" / "test");
  const Answer answer = send_report(kDarkReport);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.payload, nullptr);
  EXPECT_EQ(stored(), derived(kDarkReport));
  EXPECT_EQ(read_file(temp_.path() / "plain"), "x");
}

// What the command logs: one DEBUG line per change, nothing for an unchanged
// or unusable report; a cache failure adds its warning.
TEST(ReportPageStateDeathTest, LogsEachChangeOnce) {
  // The child calls report_page_state directly, outside the dispatcher, with a configuration
  // folder that cannot be made under a regular file.
  const auto child = [] {
    telvo::testing::run_logged("telvo_desktop=trace", [] {
      TempDir temp;
      std::ofstream(temp.path() / "plain") << "x";
      const shell::AppHandle app = telvo::testing::make_app();
      config::LaunchConfig config;
      config.crm_url = *url::Url::parse("https://crm.example");
      config.config_dir = temp.path() / "plain" / "test";
      shell::manage(app, std::make_shared<state::AppState>(std::move(config), "crm.example",
                                                           auth::TokenState::Missing, std::nullopt,
                                                           fallback_theme(ThemeScheme::Dark),
                                                           update::new_update_status("0.9.1")));
      bool ok = true;
      const auto send = [&](const json& report, const char* caller) {
        commands::IpcCall call{"report_page_state", json{{"report", report}}, caller, app,
                               shell::IpcReply([](bool, std::string) {})};
        const auto result = report_page_state(call);
        // ok stays true only while every call returns a value that is JSON null.
        ok = ok && result.has_value() && result->is_null();
      };
      // The expected records: the first dark report logs a change, the same theme from "chat" logs
      // nothing, the "Dark" report is unusable and silent, and the light report logs a second
      // change.
      send(kDarkReport, "crm");
      send(kDarkReport, "chat");
      send(report(R"({"scheme":"Dark","colors":{"bg":"#000","accent":"#fff"}})"), "crm");
      send(kLightReport, "tab-1");
      return ok;
    });
  };
  // Each changed theme tries the cache, fails to make the folder, and adds this warning after its
  // DEBUG record.
  const std::string refused_folder = "WARN tema önbellek dizini oluşturulamadı error=[^\n]+";
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              telvo::testing::only_records(
                  {telvo::testing::literal("DEBUG tema güncellendi scheme=Dark accent=#228be6"),
                   refused_folder,
                   telvo::testing::literal("DEBUG tema güncellendi scheme=Light accent=#4ea2eb"),
                   refused_folder}));
}

}  // namespace
}  // namespace telvo::theme
