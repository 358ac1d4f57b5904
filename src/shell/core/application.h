// The web-view shell's application: GTK, the desktop facilities, the main
// thread's task queue and the event loop with its run events.
//
//   shell::Builder builder;
//   builder.single_instance(on_second_instance).setup(setup_app);
//   auto built = builder.build(std::move(context), argc, argv);
//   ...
//   return shell::run((*built), on_run_event);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "manifest/app_context.h"
#include "shell/autostart/autostart.h"
#include "shell/ipc/ipc_request.h"
#include "shell/single_instance/single_instance.h"
#include "shell/window_state/window_state.h"

namespace telvo::shell {

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

struct AppShared;

// A cheap, copyable handle on the application; copies share one state and
// may be handed to other threads. Members marked "main thread" must only be
// used there.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppShared> shared);

  const manifest::AppContext& context() const;

  // g_get_user_config_dir()/identifier and g_get_user_data_dir()/identifier;
  // none when the folder cannot be determined.
  std::optional<std::filesystem::path> app_config_dir() const;
  std::optional<std::filesystem::path> app_data_dir() const;

  // Queues a task for the main thread; tasks run in the order posted. False
  // once the event loop has ended. Callable from any thread.
  bool post(std::function<void()> task) const;

  // Saves the window state, tells the run-event callback (ExitRequested) and
  // ends the event loop, which then returns this code. From another thread
  // the request is posted to the main thread.
  void exit(int code) const;

  // None when the facility was not registered (test mode).
  SingleInstance* single_instance() const;
  // Main thread. Without registration: a state that tracks nothing.
  WindowState& window_state() const;
  // Without registration: an entry without launch arguments.
  Autostart& autostart() const;

  // For the shell's own files.
  const std::shared_ptr<AppShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<AppShared> shared_;
};

// An error text on failure.
using SetupHook = std::function<Result<void>(AppHandle)>;
using RunEventCallback = std::function<void(AppHandle, const RunEvent&)>;
using SecondInstanceCallback =
    std::function<void(AppHandle, std::vector<std::string> argv, std::string cwd)>;
// Takes a page's command call on the main thread, after its grant check.
// True when the command exists: the request's reply is then answered by the
// handler, now or later. False for any other name, without answering: the
// bridge rejects the call with "command <name> not found".
using InvokeHandler = std::function<bool(AppHandle, IpcRequest& request)>;

class Builder {
 public:
  Builder& single_instance(SecondInstanceCallback callback);
  Builder& window_state(std::string file_name, std::uint32_t flags);
  Builder& autostart(std::vector<std::string> launch_args);
  // The updater facility (shell/updater/updater.h), with the updater settings of the
  // application configuration.
  Builder& updater();
  // The command handler of the IPC bridge (shell/ipc/ipc_bridge.h). Without one
  // every granted call is rejected as not found.
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);

  // Initialises GTK and the registered facilities. When another instance
  // owns the single-instance name, hands it this process's argv and working
  // folder over D-Bus and ends the process with status 0 inside this call.
  // Any other failure (no display, a hand-over that fails) gives an error
  // text.
  Result<AppHandle> build(manifest::AppContext context, int argc, char** argv);

 private:
  std::optional<SecondInstanceCallback> second_instance_;
  std::optional<std::pair<std::string, std::uint32_t>> window_state_;
  std::optional<std::vector<std::string>> autostart_args_;
  bool updater_ = false;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
};

// Runs the event loop on the calling (main) thread. At the first ready event
// the set-up hook runs first (an error text is written to standard error and
// the process exits with status 1), then the callback sees Ready. Returns the
// exit code when the loop has ended, after the callback has seen Exit.
int run(AppHandle app, RunEventCallback callback);

}  // namespace telvo::shell
