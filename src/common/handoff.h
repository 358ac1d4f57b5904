// A value that a helper thread works out for a waiter that waits only so
// long. The waiter may give up and go on without it; the helper then still
// finishes in its own time and its value is dropped. The state both hold
// lives until the later of the two lets go of it, so a late helper touches
// nothing that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace telvo {

template <typename T>
class Handoff {
 public:
  // Starts `work` on a detached thread; its result is handed over when it
  // returns. Without a thread to spare, nothing is started and the handoff
  // stays empty: every wait on it ends at its bound.
  template <typename Work>
  static Handoff start(Work work) {
    Handoff handoff;
    try {
      std::thread([shared = handoff.shared_, work = std::move(work)]() mutable {
        T value = work();
        std::lock_guard lock(shared->mutex);
        shared->value = std::move(value);
        shared->ready.notify_all();
      }).detach();
    } catch (const std::system_error&) {
    }
    return handoff;
  }

  // The value, once the helper has handed it over within `bound`; nothing
  // when it has not. A later call may still find it.
  std::optional<T> wait_for(std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, bound, [&] { return shared_->value.has_value(); });
    return shared_->value;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace telvo
