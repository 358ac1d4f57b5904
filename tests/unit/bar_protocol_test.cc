/*
 * Tests the tab updates pushed to the bar page: build_tabs_payload copies tabs and the active id
 * from the managed AppState, adding default icons and colours for chat and mail; tabs_payload_json
 * writes them as ordered JSON; and apply_script wraps a kind and a payload in a guarded call to
 * window.__telvoApply. The script is then run in a JavaScriptCore context standing in for the
 * page, to check exactly what the function receives, including titles full of quotes, separators
 * and bad bytes.
 */
#include "bar/bar_protocol.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "shell/core/app_shared.h"
#include "shell/core/glib_ptr.h"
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

// Builds a tab whose title is not fixed; only id, kind, title and unread vary.
tabs::Tab tab(std::string id, tabs::TabKind kind, std::string title, std::uint32_t unread = 0) {
  return tabs::Tab{.id = std::move(id),
                   .title = std::move(title),
                   .unread = unread,
                   .title_fixed = false,
                   .kind = kind};
}

// Runs the apply script in a JavaScript engine whose global object stands for
// the bar page's window, and gives what __telvoApply received as JSON text
// ("absent" when it was not called). `define_apply` false leaves the function
// undefined, as while the page is still loading.
std::string run_apply_script(const std::string& script, bool define_apply = true) {
  // A new context per call keeps globals from one script out of the next.
  auto context = shell::GObjectPtr<JSCContext>::adopt(jsc_context_new());
  const std::string prelude =
      std::string("var window = globalThis; var received = 'absent';") +
      (define_apply ? "window.__telvoApply = function (kind, payload) {"
                      "  received = JSON.stringify([kind, payload, arguments.length]); };"
                    : "");
  // Results are adopted only so they are freed; neither the prelude's nor the script's value is
  // needed.
  shell::GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), prelude.c_str(), -1));
  shell::GObjectPtr<JSCValue>::adopt(
      jsc_context_evaluate(context.get(), script.data(), static_cast<gssize>(script.size())));
  // A thrown exception is returned as text, so a script broken by its payload fails the
  // comparisons instead of reading as absent.
  if (JSCException* exception = jsc_context_get_exception(context.get())) {
    return std::string("exception: ") + jsc_exception_get_message(exception);
  }
  auto received =
      shell::GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), "received", -1));
  // received is either the sentinel absent or the JSON of [kind, payload, argument count].
  return shell::GCharPtr(jsc_value_to_string(received.get())).str();
}

TEST(BarProtocolTest, PayloadCopiesTheTabStateInOrder) {
  const shell::AppHandle app = make_app();
  // Without managed AppState there is no payload.
  EXPECT_FALSE(build_tabs_payload(app).has_value());

  auto state = manage_state(app);
  // One tab of each kind; only the extra tab is closable, and unread counts such as 9999 pass
  // through unchanged.
  state->tabs.tabs = {tab("crm", tabs::TabKind::Main, "Telvo CRM", 7),
                      tab("chat", tabs::TabKind::Chat, "Sohbet", 2),
                      tab("mail", tabs::TabKind::Mail, "E-posta"),
                      tab("tab-1", tabs::TabKind::Extra, "Rapor", 9999)};
  state->tabs.active = "mail";

  // Without stored colours, chat and mail get their defaults.
  auto payload = build_tabs_payload(app);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(
      tabs_payload_json(*payload),
      R"({"tabs":[)"
      R"({"id":"crm","title":"Telvo CRM","closable":false,"icon":null,"color":null,"unread":7},)"
      R"({"id":"chat","title":"Sohbet","closable":false,"icon":"chat","color":"#10b981","unread":2},)"
      R"({"id":"mail","title":"E-posta","closable":false,"icon":"mail","color":"#3b82f6","unread":0},)"
      R"({"id":"tab-1","title":"Rapor","closable":true,"icon":null,"color":null,"unread":9999}],)"
      R"("active":"mail"})");

  // A stored colour replaces the default of its tab only; colours stored
  // under other ids never reach the CRM tab or extra tabs.
  state->tabs.tab_colors = {{"chat", "#ec4899"}, {"crm", "#000000"}, {"tab-1", "#111111"}};
  payload = build_tabs_payload(app);
  ASSERT_TRUE(payload.has_value());
  ASSERT_EQ(payload->tabs.size(), 4u);
  // The CRM tab keeps no colour despite a stored one, mail keeps its default, and the extra tab
  // gets neither colour nor icon.
  EXPECT_EQ(payload->tabs[0].color, std::nullopt);
  EXPECT_EQ(payload->tabs[1].color, "#ec4899");
  EXPECT_EQ(payload->tabs[2].color, "#3b82f6");
  EXPECT_EQ(payload->tabs[3].color, std::nullopt);
  EXPECT_EQ(payload->tabs[3].icon, std::nullopt);
}

TEST(BarProtocolTest, PayloadBeforeTheFirstActivation) {
  const shell::AppHandle app = make_app();
  manage_state(app);
  auto payload = build_tabs_payload(app);
  ASSERT_TRUE(payload.has_value());
  // No tabs yet and an empty active id.
  EXPECT_EQ(tabs_payload_json(*payload), R"({"tabs":[],"active":""})");
}

TEST(BarProtocolTest, ApplyScriptIsOneGuardedCall) {
  // The && guard skips the call when the function is undefined.
  EXPECT_EQ(apply_script("tabs", R"({"tabs":[],"active":""})"),
            R"(window.__telvoApply && window.__telvoApply("tabs", {"tabs":[],"active":""}))");
  EXPECT_EQ(apply_script("update", R"({"phase":"idle"})"),
            R"(window.__telvoApply && window.__telvoApply("update", {"phase":"idle"}))");

  // Evaluated before the page has defined the function: nothing happens and
  // nothing is thrown.
  EXPECT_EQ(run_apply_script(apply_script("theme", "{}"), /*define_apply=*/false), "absent");
  // With the function defined it receives the kind, the payload as an object, and exactly two
  // arguments.
  EXPECT_EQ(run_apply_script(apply_script("theme", R"({"bg":"#101010"})")),
            R"(["theme",{"bg":"#101010"},2])");
}

TEST(BarProtocolTest, TitlesReachThePageUnchanged) {
  struct Case {
    std::string title;
    std::string received;  // what the page gets, when it differs
  };
  // Titles that could end a string literal or the script: quotes and backslashes, injected calls,
  // closing script tags, the Unicode line and paragraph separators, control bytes and NUL,
  // multibyte text, and invalid bytes, which arrive replaced.
  const std::vector<Case> cases = {
      {R"(say "hi")", ""},
      {R"(C:\path\to\"x\")", ""},
      {R"(a"), alert(1), ("b)", ""},
      {"</script><script>alert(1)</script>", ""},
      {"line\xE2\x80\xA8separator\xE2\x80\xA9paragraph", ""},
      {std::string("ctl\x01\x08\t\n\r\x1f\x7f") + '\0' + "end", ""},
      {"\xF0\x9F\x92\xAC Sohbet \xC3\xA7\xC4\x9F\xC4\xB1", ""},
      // Bytes that are not UTF-8 cannot break the script either.
      {"bad \xFF\xFE byte", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    TabsPayload payload;
    // Tab fields by position: id, title, closable, icon, colour, unread.
    payload.tabs = {{"tab-1", c.title, true, std::nullopt, std::nullopt, 0}};
    payload.active = "tab-1";
    const std::string script = apply_script("tabs", tabs_payload_json(payload));
    const std::string received = run_apply_script(script);
    const json parsed = json::parse(received, nullptr, false);
    ASSERT_TRUE(parsed.is_array()) << received;
    EXPECT_EQ(parsed[0], "tabs");
    EXPECT_EQ(parsed[2], 2) << "the payload ended the argument list early";
    // The title arrives unchanged, or as the case's replacement text when one is given.
    EXPECT_EQ(parsed[1]["tabs"][0]["title"].get<std::string>(),
              c.received.empty() ? c.title : c.received)
        << script;
    EXPECT_EQ(parsed[1]["active"], "tab-1");
  }
}

}  // namespace
}  // namespace telvo::bar
