#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app_state_fixture.h"
#include "log_capture.h"
#include "notify/mute.h"
#include "shell/autostart/autostart.h"
#include "temp_dir.h"
#include "tray/hide_to_tray.h"

namespace telvo::tray {
namespace {

using shell::TrayMenuEntry;
using Kind = TrayMenuEntry::Kind;

// An application whose main thread is this one, with AppState and a
// start-at-login entry in `autostart_folder`.
shell::AppHandle tray_app(const std::filesystem::path& autostart_folder) {
  auto app = testing::make_app();
  app.shared()->main_thread = std::this_thread::get_id();
  app.shared()->autostart = std::make_unique<shell::Autostart>(
      "Telvo Desktop", std::vector<std::string>{"--tepside-basla"}, autostart_folder);
  testing::manage_state(app);
  return app;
}

notify::MuteState stored_mute(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  std::lock_guard lock(state->mute_mutex);
  return state->mute;
}

struct Shape {
  Kind kind;
  std::string id;
  std::string label;
  std::vector<Shape> entries;

  bool operator==(const Shape&) const = default;
};

std::vector<Shape> shape(const std::vector<TrayMenuEntry>& entries) {
  std::vector<Shape> out;
  for (const auto& e : entries) out.push_back({e.kind, e.id, e.label, shape(e.entries)});
  return out;
}

TEST(TrayMenu, HoldsTheItemsInOrderWithTheAutostartItemAsGiven) {
  testing::TempDir dir;
  auto app = tray_app(dir.path());
  const auto menu = tray_menu(autostart_menu_item(app, true));
  const std::vector<Shape> expected = {
      {Kind::Item, "show", "Uygulamayı Göster", {}},
      {Kind::Item, "update", "Güncelleme Kontrolü Yap", {}},
      {Kind::Separator, "", "", {}},
      {Kind::Submenu,
       "mute",
       "Bildirimleri Sustur",
       {{Kind::Item, "mute_1h", "1 saat", {}},
        {Kind::Item, "mute_8h", "8 saat", {}},
        {Kind::Item, "mute_forever", "Açana kadar", {}},
        {Kind::Separator, "", "", {}},
        {Kind::Item, "unmute", "Sesi Aç", {}}}},
      {Kind::CheckItem, "autostart", "Girişte Başlat", {}},
      {Kind::Separator, "", "", {}},
      {Kind::Item, "quit", "Çıkış Yap", {}},
  };
  EXPECT_EQ(shape(menu), expected);
  EXPECT_TRUE(menu[4].checked);
  EXPECT_FALSE(autostart_menu_item(app, false).checked);
}

TEST(TrayMenu, MuteItemsChangeOnlyTheMuteState) {
  testing::TempDir dir;
  auto app = tray_app(dir.path());
  on_tray_menu_event(app, "mute_forever");
  EXPECT_EQ(stored_mute(app), notify::MuteState(notify::Forever{}));
  on_tray_menu_event(app, "mute_1h");
  EXPECT_TRUE(std::holds_alternative<notify::Until>(stored_mute(app)));
  EXPECT_TRUE(notify::notifications_muted(app));
  EXPECT_FALSE(notify::notifications_muted(app, notify::MuteClock::now() + std::chrono::hours(1)));
  on_tray_menu_event(app, "mute_8h");
  EXPECT_TRUE(notify::notifications_muted(app, notify::MuteClock::now() + std::chrono::hours(7)));
  on_tray_menu_event(app, "unmute");
  EXPECT_EQ(stored_mute(app), notify::MuteState(notify::Unmuted{}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Telvo Desktop.desktop"));
}

TEST(TrayMenu, AutostartTogglesTheEntry) {
  testing::TempDir dir;
  const auto folder = dir.path() / "autostart";
  auto app = tray_app(folder);
  EXPECT_FALSE(autostart_enabled(app));
  on_tray_menu_event(app, "autostart");
  EXPECT_TRUE(autostart_enabled(app));
  EXPECT_TRUE(std::filesystem::exists(folder / "Telvo Desktop.desktop"));
  on_tray_menu_event(app, "autostart");
  EXPECT_FALSE(autostart_enabled(app));
  EXPECT_FALSE(std::filesystem::exists(folder / "Telvo Desktop.desktop"));
}

TEST(TrayMenu, AFailingStartAtLoginQuestionCountsAsOff) {
  auto app = testing::make_app();
  app.shared()->autostart =
      std::make_unique<shell::Autostart>("Telvo Desktop", std::vector<std::string>{}, std::nullopt);
  EXPECT_FALSE(autostart_enabled(app));
}

TEST(TrayMenu, QuitSetsQuittingReleasesNothingWithoutTheFacilityAndAsksToExit) {
  testing::TempDir dir;
  auto app = tray_app(dir.path());
  auto state = shell::try_state<state::AppState>(app);
  on_tray_menu_event(app, "quit");
  EXPECT_TRUE(state->quitting.load());
  EXPECT_TRUE(app.shared()->exit_requested);
  EXPECT_EQ(app.shared()->exit_code, 0);
}

TEST(TrayMenuDeathTest, LogsEachChoice) {
  EXPECT_EXIT(testing::run_logged("telvo_desktop=debug",
                                  [] {
                                    testing::TempDir dir;
                                    auto app = tray_app(dir.path() / "autostart");
                                    on_tray_menu_event(app, "unmute");
                                    on_tray_menu_event(app, "unmute");
                                    on_tray_menu_event(app, "autostart");
                                    on_tray_menu_event(app, "autostart");
                                    on_tray_menu_event(app, "Show");
                                    on_tray_menu_event(app, "quit");
                                    return stored_mute(app) == notify::MuteState(notify::Unmuted{});
                                  }),
              ::testing::ExitedWithCode(0),
              testing::only_records({
                  "INFO +bildirimler yeniden açıldı",
                  "INFO +bildirimler yeniden açıldı",
                  "INFO +girişte başlat değiştirildi enabled=true",
                  "INFO +girişte başlat değiştirildi enabled=false",
                  "DEBUG +bilinmeyen tepsi menü öğesi id=Show",
                  "INFO +tepsiden çıkış istendi",
              }));
}

TEST(TrayMenuDeathTest, AFailingToggleWarnsWithTheError) {
  EXPECT_EXIT(testing::run_logged("telvo_desktop=debug",
                                  [] {
                                    testing::TempDir dir;
                                    // A file where the folder should be.
                                    const auto blocked = dir.path() / "autostart";
                                    std::ofstream(blocked) << "x";
                                    auto app = tray_app(blocked / "inner");
                                    on_tray_menu_event(app, "autostart");
                                    return !autostart_enabled(app);
                                  }),
              ::testing::ExitedWithCode(0),
              testing::only_records({"WARN +girişte başlat ayarlanamadı error=.+"}));
}

TEST(TrayRunEvent, BuildsNothingInTestModeOrForOtherEvents) {
  EXPECT_EXIT(
      testing::run_logged("telvo_desktop=debug",
                          [] {
                            testing::TempDir dir;
                            auto app = tray_app(dir.path());
                            on_run_event(true, app, {shell::RunEventKind::Ready, 0});
                            on_run_event(false, app, {shell::RunEventKind::Exit, 0});
                            on_run_event(false, app, {shell::RunEventKind::ExitRequested, 0});
                            return !shell::has_tray(app, kTrayId);
                          }),
      ::testing::ExitedWithCode(0), testing::only_records({}));
}

TEST(TrayAppIcon, IsTheDefaultWindowIcon) {
  auto app = testing::make_app();
  const auto image = app_icon_image(app);
  ASSERT_TRUE(image);
  const auto& icon = app.context().default_window_icon();
  EXPECT_EQ(image->width, icon.width);
  EXPECT_EQ(image->height, icon.height);
  EXPECT_EQ(image->rgba, icon.rgba);
}

}  // namespace
}  // namespace telvo::tray
