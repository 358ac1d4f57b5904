#include "badge/unread_badge.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app_state_fixture.h"
#include "command_call.h"
#include "log_capture.h"
#include "shell/core/glib_ptr.h"
#include "shell/notifications/launcher_entry.h"
#include "tray/tray_icon.h"

namespace telvo::badge {
namespace {

using nlohmann::ordered_json;

std::uint32_t stored(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  std::lock_guard lock(state->crm_unread_mutex);
  return state->crm_unread;
}

ordered_json report(const shell::AppHandle& app, ordered_json args,
                    const std::string& caller = "crm") {
  commands::CommandTable table;
  register_badge_commands(table);
  return testing::call_command(table, app, "report_live_status", std::move(args), caller);
}

TEST(UnreadBadge, TooltipCarriesTheExactCount) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, "Telvo Desktop"},
      {5, "Telvo Desktop \xE2\x80\x94 5 okunmamış"},
      {10, "Telvo Desktop \xE2\x80\x94 10 okunmamış"},
      {9999, "Telvo Desktop \xE2\x80\x94 9999 okunmamış"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(tray_tooltip(count), text) << count;
}

TEST(UnreadBadge, ImagesByCount) {
  const std::pair<std::uint32_t, std::optional<std::string_view>> cases[] = {
      {0, std::nullopt},        {1, "tray_badge_1"},       {9, "tray_badge_9"},
      {10, "tray_badge_9plus"}, {250, "tray_badge_9plus"}, {9999, "tray_badge_9plus"},
  };
  for (const auto& [count, name] : cases) EXPECT_EQ(badge_image_name(count), name) << count;
}

TEST(UnreadBadge, EveryBadgeImageIsA64PixelIconWithARedBadgeAtTheLowerRight) {
  auto app = testing::make_app();
  std::set<std::vector<std::uint8_t>> distinct;
  for (std::uint32_t count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    const auto image = tray_image_for(app, count);
    ASSERT_TRUE(image) << count;
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 64);
    ASSERT_EQ(image->rgba.size(), 64u * 64 * 4);
    distinct.insert(image->rgba);
    // Just inside the circle's rim, left of the digit: the badge's red.
    const std::size_t at = (46 * 64 + 31) * 4;
    EXPECT_GT(image->rgba[at], 180) << count;
    EXPECT_LT(image->rgba[at + 1], 90) << count;
    EXPECT_LT(image->rgba[at + 2], 90) << count;
    // The upper left is the plain icon.
    EXPECT_LT(image->rgba[(16 * 64 + 8) * 4], 120) << count;
  }
  EXPECT_EQ(distinct.size(), 10u);
  EXPECT_EQ(tray_image_for(app, 250), tray_image_for(app, 10));
  EXPECT_EQ(tray_image_for(app, 0), tray::app_icon_image(app));
}

TEST(UnreadBadge, LauncherSignalNamesTheEntryAndTheCount) {
  const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
      {5,
       "('application://com.kestrova.telvo.desktop.desktop', {'count': <int64 5>, "
       "'count-visible': <true>})"},
      {std::nullopt,
       "('application://com.kestrova.telvo.desktop.desktop', {'count': <int64 0>, "
       "'count-visible': <false>})"},
  };
  for (const auto& [count, text] : cases) {
    shell::GVariantPtr body(g_variant_ref_sink(shell::launcher_entry_update(
        shell::launcher_entry_uri("com.kestrova.telvo.desktop"), count)));
    shell::GCharPtr printed(g_variant_print(body.get(), TRUE));
    EXPECT_EQ(printed.str(), text);
  }
}

TEST(UnreadBadge, StoresTheClampedCountAndAnswersTheMissingCrmTab) {
  auto app = testing::make_app();
  testing::manage_state(app);
  // No tab list here: the tab step fails after the count was stored.
  EXPECT_EQ(report(app, {{"unread", 12345}}), (ordered_json{{"error", "sekme bulunamadı"}}));
  EXPECT_EQ(stored(app), 9999u);
  // 10,000 is 9,999 after the clamp: nothing to do, so nothing fails.
  EXPECT_EQ(report(app, {{"unread", 10000}}), (ordered_json{{"ok", nullptr}}));
  EXPECT_EQ(report(app, {{"unread", nullptr}}), (ordered_json{{"ok", nullptr}}));
  EXPECT_EQ(report(app, ordered_json::object()), (ordered_json{{"ok", nullptr}}));
  EXPECT_EQ(stored(app), 9999u);
}

TEST(UnreadBadge, AFirstZeroChangesNothing) {
  auto app = testing::make_app();
  testing::manage_state(app);
  EXPECT_EQ(report(app, {{"unread", 0}}), (ordered_json{{"ok", nullptr}}));
  EXPECT_EQ(stored(app), 0u);
}

TEST(UnreadBadge, RefusesOtherCallersAndBadArguments) {
  auto app = testing::make_app();
  testing::manage_state(app);
  const std::pair<ordered_json, std::string> bad_args[] = {
      {{{"unread", -1}}, "invalid args `unread` for command `report_live_status`"},
      {{{"unread", "5"}}, "invalid args `unread` for command `report_live_status`"},
      {{{"unread", 1.5}}, "invalid args `unread` for command `report_live_status`"},
      {{{"unread", 4294967296}}, "invalid args `unread` for command `report_live_status`"},
      {ordered_json::array({5}), "invalid args `unread` for command `report_live_status`"},
  };
  for (const auto& [args, prefix] : bad_args) {
    const auto answer = report(app, args);
    ASSERT_TRUE(answer.contains("error")) << args;
    EXPECT_EQ(answer["error"].get<std::string>().rfind(prefix, 0), 0u) << answer;
  }
  for (const std::string caller : {"chat", "mail", "tab-1", "bar", "main", "crm "}) {
    EXPECT_EQ(report(app, {{"unread", 3}}, caller),
              (ordered_json{{"error", "yalnızca crm webview'ı bildirebilir"}}))
        << caller;
  }
  EXPECT_EQ(stored(app), 0u);
}

TEST(UnreadBadgeDeathTest, LogsTheStoredCountOncePerChange) {
  EXPECT_EXIT(testing::run_logged("telvo_desktop=debug",
                                  [] {
                                    auto app = testing::make_app();
                                    testing::manage_state(app);
                                    report(app, {{"unread", 7}});
                                    report(app, {{"unread", 7}});
                                    report(app, {{"unread", 12345}});
                                    return stored(app) == 9999;
                                  }),
              ::testing::ExitedWithCode(0),
              testing::only_records({"DEBUG +okunmamış sayısı güncellendi unread=7",
                                     "DEBUG +okunmamış sayısı uygulanıyor count=7",
                                     "DEBUG +okunmamış sayısı güncellendi unread=9999",
                                     "DEBUG +okunmamış sayısı uygulanıyor count=9999"}));
}

}  // namespace
}  // namespace telvo::badge
