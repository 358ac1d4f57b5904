// What a check tells the bar: every check announces "checking" first, then
// its result; an unchanged status is not announced again.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app_state_fixture.h"
#include "state/changes.h"
#include "update/update_check.h"
#include "update/update_status.h"

namespace telvo::update {
namespace {

// Records the status stored at each announcement of an update change.
struct Announced {
  std::mutex mutex;
  std::vector<UpdateStatus> statuses;
};

std::shared_ptr<Announced> record_announcements(const shell::AppHandle& app) {
  auto announced = std::make_shared<Announced>();
  state::listen_for_changes(app, [announced](const shell::AppHandle& from, state::Change change) {
    if (change != state::Change::Update) return;
    std::lock_guard lock(announced->mutex);
    announced->statuses.push_back(current_update_status(from));
  });
  return announced;
}

TEST(UpdateCheck, AnnouncesOnlyAChangedStatus) {
  shell::AppHandle app = testing::make_app();
  auto state = testing::manage_state(app);
  auto announced = record_announcements(app);
  UpdateStatus available = new_update_status("0.9.1");
  available.phase = UpdatePhase::Available;
  available.new_version = "1.5.0";
  publish_update_status(app, available);
  publish_update_status(app, available);
  publish_update_status(app, new_update_status("0.9.1"));
  ASSERT_EQ(announced->statuses.size(), 2u);
  EXPECT_EQ(announced->statuses[0], available);
  EXPECT_EQ(announced->statuses[1], new_update_status("0.9.1"));
}

TEST(UpdateCheck, EveryCheckStartsWithCheckingEvenWhenTheResultRepeats) {
  // Without a registered updater facility every check fails the same way.
  shell::AppHandle app = testing::make_app();
  auto state = testing::manage_state(app);
  auto announced = record_announcements(app);
  check_for_update(app);
  check_for_update(app);
  std::vector<UpdatePhase> phases;
  for (const UpdateStatus& status : announced->statuses) phases.push_back(status.phase);
  EXPECT_EQ(phases, (std::vector<UpdatePhase>{UpdatePhase::Checking, UpdatePhase::Error,
                                              UpdatePhase::Checking, UpdatePhase::Error}));
  const UpdateStatus last = current_update_status(app);
  EXPECT_EQ(last.error, "the updater is not enabled");
  EXPECT_EQ(last.new_version, std::nullopt);
  EXPECT_EQ(last.current_version, "0.9.1");
}

}  // namespace
}  // namespace telvo::update
