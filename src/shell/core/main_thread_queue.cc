#include "shell/core/main_thread_queue.h"

#include <glib.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "log/log.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {

struct MainThreadQueue::State {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool closed = false;
  // True while an idle source is attached that will drain the queue.
  bool scheduled = false;
};

namespace {

using StatePtr = std::shared_ptr<MainThreadQueue::State>;

void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    TELVO_ERROR(log::kTargetRoot, "ana iş parçacığı görevi başarısız", {"error", e.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetRoot, "ana iş parçacığı görevi başarısız", {"error", "bilinmeyen"});
  }
}

// Runs the tasks that were queued when this dispatch began, one at a time,
// then yields to the loop so that a busy poster cannot starve input and
// drawing. Tasks posted meanwhile run at the next dispatch, after these.
gboolean on_drain(gpointer data) {
  auto& state = **static_cast<StatePtr*>(data);
  std::size_t budget;
  {
    std::lock_guard lock(state.mutex);
    budget = state.tasks.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> task;
    {
      std::lock_guard lock(state.mutex);
      if (state.tasks.empty()) break;
      task = std::move(state.tasks.front());
      state.tasks.pop_front();
    }
    run_task(task);
  }
  std::lock_guard lock(state.mutex);
  if (state.tasks.empty()) {
    state.scheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void free_state_ref(gpointer data) { delete static_cast<StatePtr*>(data); }

}  // namespace

MainThreadQueue::MainThreadQueue() : state_(std::make_shared<State>()) {}

MainThreadQueue::~MainThreadQueue() { close(); }

bool MainThreadQueue::post(std::function<void()> task) {
  bool attach = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->tasks.push_back(std::move(task));
    if (!state_->scheduled) {
      state_->scheduled = true;
      attach = true;
    }
  }
  if (attach) {
    // The source keeps the state alive, so a dispatch after this queue
    // object is gone finds a closed, empty state.
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), on_drain, new StatePtr(state_), free_state_ref);
    g_source_attach(source.get(), nullptr);
  }
  return true;
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->tasks);
  }
  // The tasks (and what they captured) are destroyed here, outside the lock.
}

}  // namespace telvo::shell
