/*
 * Runs a detached thread that posts a numbered tick to the main thread every two seconds, where
 * the tick is logged. A gap in the logged beats marks time the main thread did not run.
 */
#include "window/heartbeat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/detached_thread.h"
#include "log/log.h"

namespace telvo::window {
namespace {

constexpr std::chrono::seconds kInterval{2};

}  // namespace

void start_heartbeat(shell::AppHandle app) { spawn_detached(heartbeat_loop, std::move(app)); }

void heartbeat_loop(shell::AppHandle app) {
  // The first wait comes before any post, so beat 1 arrives about two seconds after the start.
  std::this_thread::sleep_for(kInterval);
  for (std::uint64_t beat = 1;; ++beat) {
    // beat is captured by value, so each queued tick logs its own number; a failed post ends the
    // thread.
    if (!app.post([beat] { heartbeat_tick(beat); })) {
      TELVO_WARN(log::kTargetWindow, "kalp atışı gönderilemedi", {"beat", beat});
      return;
    }
    std::this_thread::sleep_for(kInterval);
  }
}

void heartbeat_tick(std::uint64_t beat) {
  TELVO_INFO(log::kTargetWindow, "ana iş parçacığı canlı", {"beat", beat});
}

}  // namespace telvo::window
