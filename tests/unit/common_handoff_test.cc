// A helper thread's value for a waiter that waits only so long.
#include "common/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace telvo {
namespace {

using namespace std::chrono_literals;

TEST(Handoff, ValueThatComesInTime) {
  auto handoff = Handoff<std::string>::start([] { return std::string("purple"); });
  EXPECT_EQ(handoff.wait_for(60s), "purple");
}

// The waiter gives up at its bound and goes; the helper, released later,
// still finishes, with a state that nobody else holds any more (a sanitizer
// build sees a use of a freed state).
TEST(Handoff, LateValueIsDroppedAfterTheWaiterHasGone) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto worked = std::make_shared<std::atomic<bool>>(false);
  {
    auto handoff = Handoff<std::string>::start([released, worked] {
      released.wait();
      *worked = true;
      return std::string("late");
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(handoff.wait_for(50ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  }
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!*worked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(*worked);
}

}  // namespace
}  // namespace telvo
