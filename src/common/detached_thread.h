// Threads that run on their own until the process ends.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "common/fatal.h"

namespace telvo {

// Starts `body(args...)` on a detached thread. A system that cannot make one
// more thread is exhausted: the process stops with "failed to spawn thread".
template <typename Body, typename... Args>
void spawn_detached(Body&& body, Args&&... args) {
  try {
    std::thread(std::forward<Body>(body), std::forward<Args>(args)...).detach();
  } catch (const std::system_error&) {
    abort_with_message("failed to spawn thread");
  }
}

}  // namespace telvo
