#include "notify/mute.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "app_state_fixture.h"
#include "log_capture.h"

namespace telvo::notify {
namespace {

using std::chrono::seconds;

MuteState stored(state::AppState& state) {
  std::lock_guard lock(state.mute_mutex);
  return state.mute;
}

TEST(NotificationMute, StartsUnmuted) {
  auto app = testing::make_app();
  auto state = testing::manage_state(app);
  EXPECT_FALSE(notifications_muted(app));
  EXPECT_EQ(stored(*state), MuteState(Unmuted{}));
}

TEST(NotificationMute, DeadlineEndsTheMuteAndResetsTheState) {
  auto app = testing::make_app();
  auto state = testing::manage_state(app);
  const auto start = MuteClock::now();
  mute_notifications(app, 3600, start);
  EXPECT_EQ(stored(*state), MuteState(Until{start + seconds(3600)}));

  EXPECT_TRUE(notifications_muted(app, start + seconds(3599)));
  EXPECT_EQ(stored(*state), MuteState(Until{start + seconds(3600)}));

  EXPECT_FALSE(notifications_muted(app, start + seconds(3600)));
  EXPECT_EQ(stored(*state), MuteState(Unmuted{}));
  // Once reset, an earlier instant no longer finds a mute either.
  EXPECT_FALSE(notifications_muted(app, start + seconds(10)));
}

TEST(NotificationMute, ANewMuteReplacesTheOldOne) {
  auto app = testing::make_app();
  auto state = testing::manage_state(app);
  const auto start = MuteClock::now();

  mute_notifications(app, std::nullopt, start);
  EXPECT_TRUE(notifications_muted(app, start + seconds(1'000'000)));

  // Forever, then one hour: muted for the next hour only.
  mute_notifications(app, 3600, start);
  EXPECT_TRUE(notifications_muted(app, start + seconds(3599)));
  EXPECT_FALSE(notifications_muted(app, start + seconds(3600)));

  // One hour twice: the deadline is an hour after the second choice.
  mute_notifications(app, 3600, start);
  mute_notifications(app, 3600, start + seconds(1800));
  EXPECT_TRUE(notifications_muted(app, start + seconds(5399)));
  EXPECT_FALSE(notifications_muted(app, start + seconds(5400)));

  mute_notifications(app, 28800, start);
  set_mute_deadline(app, Unmuted{});
  EXPECT_FALSE(notifications_muted(app, start));
}

TEST(NotificationMute, AHugeCountMutesForTheClocksWholeRangeInsteadOfWrapping) {
  auto app = testing::make_app();
  testing::manage_state(app);
  const auto start = MuteClock::now();
  mute_notifications(app, std::numeric_limits<std::uint64_t>::max(), start);
  EXPECT_TRUE(notifications_muted(app, start + seconds(3600L * 24 * 365 * 100)));
}

TEST(NotificationMute, WithoutAppStateNothingIsMutedOrStored) {
  auto app = testing::make_app();
  set_mute_deadline(app, Forever{});
  mute_notifications(app, 3600);
  EXPECT_FALSE(notifications_muted(app));
}

TEST(NotificationMuteDeathTest, LogsEachChoice) {
  EXPECT_EXIT(testing::run_logged("telvo_desktop=info",
                                  [] {
                                    auto app = testing::make_app();
                                    testing::manage_state(app);
                                    mute_notifications(app, 3600);
                                    mute_notifications(app, std::nullopt);
                                    return notifications_muted(app);
                                  }),
              ::testing::ExitedWithCode(0),
              testing::only_records({"INFO +bildirimler susturuldu seconds=3600",
                                     "INFO +bildirimler açana kadar susturuldu"}));
}

}  // namespace
}  // namespace telvo::notify
