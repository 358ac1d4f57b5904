// A small fixed pool of worker threads for the command tasks: tasks are
// queued and each runs on one of the workers, in the order posted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace telvo::commands {

class TaskPool {
 public:
  // Starts `threads` workers; a worker that cannot be started ends the
  // process.
  explicit TaskPool(std::size_t threads);
  // Runs what is still queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Callable from any thread. A task that throws is logged and dropped; the
  // worker goes on.
  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The pool of the command tasks: four workers, started on first use and
// kept for the whole process (never joined, so the process can end while a
// task waits for the main thread).
TaskPool& command_task_pool();

}  // namespace telvo::commands
