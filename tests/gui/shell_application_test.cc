// The application's event loop: set-up before Ready, the run events, exit
// codes and posting to the main thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manifest/app_context.h"
#include "shell/core/application.h"

namespace telvo::shell {
namespace {

// Builds from the embedded asset table with no command-line arguments; a build error is recorded
// as a non-fatal failure.
AppHandle build_app(Builder& builder) {
  auto built = builder.build(manifest::app_context(manifest::embedded_asset_table()), 0, nullptr);
  if (!built) ADD_FAILURE() << built.error();
  return std::move(*built);
}

// Gives the text used in the recorded event sequence; the "?" after the switch covers values
// outside the three enumerators.
const char* kind_name(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::Ready:
      return "ready";
    case RunEventKind::ExitRequested:
      return "exit-requested";
    case RunEventKind::Exit:
      return "exit";
  }
  return "?";
}

// A loop that hangs ends with 99 instead of stalling the whole run.
class Watchdog {
 public:
  // The timeout is registered with `this` as its data, so the object must stay where it is;
  // copying is deleted for that reason.
  Watchdog(AppHandle app, guint ms)
      : app_(std::move(app)), id_(g_timeout_add(ms, on_timeout, this)) {}
  // g_clear_handle_id removes the source only when the id is nonzero, and on_timeout zeroes it, so
  // a timeout that has already fired is not removed twice.
  ~Watchdog() { g_clear_handle_id(&id_, g_source_remove); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<Watchdog*>(data);
    // GLib drops the source itself after G_SOURCE_REMOVE, so the id is cleared first to keep the
    // destructor from removing it again.
    self->id_ = 0;
    // 99 sets a hung loop apart from the exit codes the tests expect.
    self->app_.exit(99);
    return G_SOURCE_REMOVE;
  }
  AppHandle app_;
  guint id_;
};

TEST(ShellRunTest, SetupRunsBeforeReadyAndExitCodeComesBack) {
  std::vector<std::string> seen;
  Builder builder;
  builder.setup([&](AppHandle app) -> Result<void> {
    EXPECT_EQ(app.context().identifier(), "com.kestrova.telvo.desktop");
    seen.push_back("setup");
    return {};
  });
  AppHandle app = build_app(builder);
  // Posted ahead of the loop: runs only after set-up and Ready.
  ASSERT_TRUE(app.post([&] { seen.push_back("task"); }));

  // run() returns the exit code that was passed to exit().
  const int code = run(app, [&](AppHandle handle, const RunEvent& event) {
    seen.push_back(std::string(kind_name(event.kind)) + ":" + std::to_string(event.exit_code));
    if (event.kind == RunEventKind::Ready) {
      // Exit is posted, not called directly, so the task posted before the loop runs first. The
      // trace is: setup, ready:0, task, then exit-requested:7 and exit:7.
      handle.post([handle] { handle.exit(7); });
    }
  });

  EXPECT_EQ(code, 7);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"setup", "ready:0", "task", "exit-requested:7", "exit:7"}));
}

// EXPECT_EXIT runs the block in a child process. Status 3 means Ready was reached and 4 means
// run() returned; only status 1, with the set-up error text on stderr, passes.
TEST(ShellRunTest, SetupErrorEndsProcessWithStatusOne) {
  EXPECT_EXIT(
      {
        Builder builder;
        builder.setup([](AppHandle) -> Result<void> { return fail("ana pencere oluşturulamadı"); });
        AppHandle app = build_app(builder);
        run(app, [](AppHandle, const RunEvent& event) {
          // The callback must never see Ready after a failed set-up.
          if (event.kind == RunEventKind::Ready) _exit(3);
        });
        _exit(4);
      },
      testing::ExitedWithCode(1), "ana pencere oluşturulamadı");
}

TEST(ShellRunTest, ExitFromAnotherThreadEndsTheLoop) {
  Builder builder;
  AppHandle app = build_app(builder);
  std::thread worker;
  // The watchdog ends a hung loop with 99 after ten seconds, so a lost cross-thread exit fails the
  // test instead of blocking the run.
  Watchdog watchdog(app, 10000);
  const int code = run(app, [&](AppHandle handle, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) {
      worker = std::thread([handle] { handle.exit(5); });
    }
  });
  // The worker was started inside the Ready callback, and the std::thread was captured by
  // reference; it is joined only after run() returns.
  worker.join();
  EXPECT_EQ(code, 5);
}

TEST(ShellPostTest, TasksFromSeveralThreadsRunOnTheMainThreadInPostedOrder) {
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 500;
  Builder builder;
  AppHandle app = build_app(builder);
  const std::thread::id main_thread = std::this_thread::get_id();

  std::mutex ticket_mutex;
  int next_ticket = 0;
  // No lock is needed because every task runs on the main thread, which off_main_thread checks.
  std::vector<int> order;  // main thread only
  int off_main_thread = 0;
  std::vector<std::thread> posters;

  Watchdog watchdog(app, 20000);
  const int code = run(app, [&](AppHandle handle, const RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, handle] {
        for (int i = 0; i < kTasksPerThread; ++i) {
          // Ticket and post under one lock, so tickets follow the posting
          // order across all threads.
          std::lock_guard lock(ticket_mutex);
          // Taking the ticket and posting under the same lock makes the tickets 0 to 1999 match
          // the global posting order across the four threads.
          const int ticket = next_ticket++;
          EXPECT_TRUE(handle.post([&, ticket, handle] {
            if (std::this_thread::get_id() != main_thread) ++off_main_thread;
            order.push_back(ticket);
            // The 2000th task, 4 × 500, ends the loop with 0.
            if (order.size() == kThreads * kTasksPerThread) handle.exit(0);
          }));
        }
      });
    }
  });
  // The posters are joined after run() returns; each has finished posting by then, because the
  // loop ends only after all 2000 tasks have run.
  for (auto& poster : posters) poster.join();

  EXPECT_EQ(code, 0);
  EXPECT_EQ(off_main_thread, 0);
  ASSERT_EQ(order.size(), static_cast<size_t>(kThreads * kTasksPerThread));
  // Every position holding its own ticket shows first-in, first-out order across all threads.
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i));
}

TEST(ShellPostTest, PostFailsOnceTheLoopHasEnded) {
  Builder builder;
  AppHandle app = build_app(builder);
  bool posted_in_exit_event = true;
  std::atomic<bool> late_task_ran = false;
  run(app, [&](AppHandle handle, const RunEvent& event) {
    // Exit is asked for at Ready, so the Exit event follows, and a post made inside it must
    // already be refused.
    if (event.kind == RunEventKind::Ready) handle.exit(0);
    if (event.kind == RunEventKind::Exit) {
      posted_in_exit_event = handle.post([&] { late_task_ran = true; });
    }
  });
  EXPECT_FALSE(posted_in_exit_event);

  bool posted_from_thread = true;
  // A refusal also comes from another thread and from the main thread once run() has returned.
  std::thread([&] { posted_from_thread = app.post([&] { late_task_ran = true; }); }).join();
  EXPECT_FALSE(posted_from_thread);
  EXPECT_FALSE(app.post([&] { late_task_ran = true; }));

  // Nothing runs later either, in whatever loop comes next.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // After the default context has been drained, no refused task has run.
  EXPECT_FALSE(late_task_ran);
}

// Relies on XDG_CONFIG_HOME and XDG_DATA_HOME being set in the test environment.
TEST(ShellApplicationTest, FoldersAreNamedAfterTheIdentifier) {
  Builder builder;
  AppHandle app = build_app(builder);
  ASSERT_TRUE(app.app_config_dir());
  ASSERT_TRUE(app.app_data_dir());
  EXPECT_EQ(*app.app_config_dir(),
            std::filesystem::path(g_getenv("XDG_CONFIG_HOME")) / "com.kestrova.telvo.desktop");
  EXPECT_EQ(*app.app_data_dir(),
            std::filesystem::path(g_getenv("XDG_DATA_HOME")) / "com.kestrova.telvo.desktop");
  // Not registered: no single instance, a window state that keeps nothing.
  EXPECT_EQ(app.single_instance(), nullptr);
  EXPECT_FALSE(app.window_state().file());
}

}  // namespace
}  // namespace telvo::shell
