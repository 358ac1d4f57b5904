#include "notify/notification_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "command_call.h"
#include "log_capture.h"
#include "notify/mute.h"

namespace telvo::notify {
namespace {

using json = nlohmann::ordered_json;
using telvo::testing::literal;

constexpr const char* kRefused = "yalnızca crm webview'ı bildirim gösterebilir";

json call(const shell::AppHandle& app, json args, const std::string& caller) {
  commands::CommandTable table;
  register_notification_commands(table);
  return telvo::testing::call_command(table, app, "page_notification", std::move(args), caller);
}

const json kArgs = {{"id", 7}, {"title", "Başlık"}, {"body", "Gövde"}};

TEST(PageNotificationCommand, OnlyTheCrmTabMayCallItMutedOrNot) {
  struct Case {
    const char* caller;
    bool muted;
    json expected;
  };
  const std::vector<Case> cases = {
      {"crm", false, {{"ok", nullptr}}},      {"crm", true, {{"ok", nullptr}}},
      {"chat", false, {{"error", kRefused}}}, {"chat", true, {{"error", kRefused}}},
      {"tab-1", true, {{"error", kRefused}}}, {"mail", false, {{"error", kRefused}}},
      {"bar", false, {{"error", kRefused}}},  {"crm ", false, {{"error", kRefused}}},
  };
  for (const Case& c : cases) {
    auto app = telvo::testing::make_app();
    telvo::testing::manage_state(app);
    if (c.muted) mute_notifications(app, std::nullopt);
    EXPECT_EQ(call(app, kArgs, c.caller), c.expected) << c.caller << " muted=" << c.muted;
  }
}

TEST(PageNotificationCommand, ArgumentsAreTakenInOrderWithExactTypes) {
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"title", "t"}, {"body", "b"}},
       "invalid args `id` for command `page_notification`: missing required key"},
      {{{"id", -1}, {"title", "t"}, {"body", "b"}},
       "invalid args `id` for command `page_notification`"},
      {{{"id", 4294967296}, {"title", "t"}, {"body", "b"}},
       "invalid args `id` for command `page_notification`"},
      {{{"id", "7"}, {"title", "t"}, {"body", "b"}},
       "invalid args `id` for command `page_notification`"},
      {{{"id", 7}, {"title", 5}, {"body", "b"}},
       "invalid args `title` for command `page_notification`"},
      {{{"id", 7}, {"title", "t"}},
       "invalid args `body` for command `page_notification`: missing required key"},
      {{{"id", 7}, {"title", "t"}, {"body", nullptr}},
       "invalid args `body` for command `page_notification`"},
  };
  auto app = telvo::testing::make_app();
  telvo::testing::manage_state(app);
  for (const Case& c : cases) {
    // The argument error comes before the caller check.
    const json answer = call(app, c.args, "chat");
    ASSERT_TRUE(answer.contains("error")) << c.args.dump();
    EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u)
        << c.args.dump() << " -> " << answer.dump();
  }
}

TEST(PageNotificationCommand, FirstCharacters) {
  EXPECT_EQ(first_characters("", 3), "");
  EXPECT_EQ(first_characters("abc", 3), "abc");
  EXPECT_EQ(first_characters("abcd", 3), "abc");
  EXPECT_EQ(first_characters("çğüş", 2), "çğ");
  EXPECT_EQ(first_characters("a😀b", 2), "a😀");
}

std::string repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(PageNotificationCommand, LogsTheCutTitleAndTheBytesOfTheCutBody) {
  const std::string title_200 = repeat("ş", 200);
  auto child = [&] {
    telvo::testing::run_logged("telvo_desktop::commands=debug", [&] {
      auto app = telvo::testing::make_app();
      telvo::testing::manage_state(app);
      // 250 characters of title, 1200 of a body of two-byte characters.
      call(app, {{"id", 1}, {"title", title_200 + repeat("x", 50)}, {"body", repeat("ğ", 1200)}},
           "crm");
      // A title that tries to start a record of its own stays in its field.
      call(app, {{"id", 2}, {"title", "a\n2026 ERROR sahte"}, {"body", ""}}, "crm");
      call(app, kArgs, "chat");
      mute_notifications(app, 3600);
      call(app, {{"id", 3}, {"title", "t"}, {"body", "b"}}, "crm");
      return true;
    });
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              telvo::testing::only_records(
                  {literal("INFO sayfa bildirimi gösteriliyor id=1 title=\"" + title_200 +
                           "\" body_len=2000"),
                   literal("INFO sayfa bildirimi gösteriliyor id=2 title=\"a\\n2026 ERROR "
                           "sahte\" body_len=0"),
                   literal("DEBUG bildirim susturuldu id=3")}));
}

}  // namespace
}  // namespace telvo::notify
