/*
 * All workers share one queue guarded by a mutex. post appends a task and wakes one worker, and
 * each worker takes tasks from the front under the lock. The destructor sets stopping_ and wakes
 * every worker; a worker returns only once the queue is empty, so queued tasks still run before
 * the join.
 */
#include "commands/task_pool.h"

#include <exception>
#include <string>
#include <system_error>

#include "common/fatal.h"
#include "log/log.h"

namespace telvo::commands {
namespace {

constexpr std::size_t kCommandWorkers = 4;

}  // namespace

TaskPool::TaskPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    // When a later thread fails to start, the process aborts even though earlier workers are
    // already running.
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& error) {
      abort_with_message(std::string("unable to start a command task thread: ") + error.what());
    }
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released before the task runs, so other workers can take tasks and post does not
    // block behind a long task.
    try {
      task();
    } catch (const std::exception& error) {
      TELVO_ERROR(log::kTargetCommands, "komut görevi hata ile sonlandı", {"error", error.what()});
    } catch (...) {
      TELVO_ERROR(log::kTargetCommands, "komut görevi hata ile sonlandı");
    }
  }
}

TaskPool& command_task_pool() {
  // Deliberately never destroyed: the workers live as long as the process.
  static TaskPool* const pool = new TaskPool(kCommandWorkers);
  return *pool;
}

}  // namespace telvo::commands
