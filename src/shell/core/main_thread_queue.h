// The one way other threads reach GTK: a queue of closures that the main
// thread drains, in the order they were posted, from a GLib idle source on
// the default main context.
#pragma once

#include <functional>
#include <memory>

namespace telvo::shell {

class MainThreadQueue {
 public:
  MainThreadQueue();
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Queues a task for the main thread. Callable from any thread, also before
  // the loop runs (the task then waits for it). False once the queue is
  // closed; the task is dropped then.
  bool post(std::function<void()> task);

  // Main thread only: drops the tasks that have not run and makes every later
  // post() fail. Called when the event loop has ended.
  void close();

  // Shared with the idle source that drains it (defined in the .cc file).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace telvo::shell
