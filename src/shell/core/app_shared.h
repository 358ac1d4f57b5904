// The state behind every AppHandle. Only src/shell includes this; features
// go through AppHandle. It holds GTK objects, so the last handle is meant to
// be dropped on the main thread (main keeps one for the whole run).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manifest/app_context.h"
#include "shell/autostart/autostart.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/core/main_thread_queue.h"
#include "shell/core/managed_state.h"
#include "shell/single_instance/single_instance.h"
#include "shell/updater/updater.h"
#include "shell/views/web_context.h"
#include "shell/views/window_registry.h"
#include "shell/window_state/window_state.h"

namespace telvo::shell {

class TrayIcon;
class TrayHostWatch;

struct AppShared : std::enable_shared_from_this<AppShared> {
  explicit AppShared(manifest::AppContext app_context) : context(std::move(app_context)) {}

  // Set at build, read-only afterwards (so readable from any thread).
  const manifest::AppContext context;
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> data_dir;
  std::thread::id main_thread;

  MainThreadQueue queue;
  ManagedState managed;

  // Facilities, created at build.
  std::unique_ptr<SingleInstance> single_instance;
  std::unique_ptr<WindowState> window_state;
  std::unique_ptr<Autostart> autostart;
  // None when the updater facility was not registered.
  std::optional<UpdaterSetup> updater;

  // Main thread only from here on.
  WindowRegistry windows;
  WebContexts web_contexts;
  // The origins that hold the notification permission from the start.
  std::vector<std::string> notification_origins;
  std::vector<std::shared_ptr<TrayIcon>> trays;
  std::shared_ptr<TrayHostWatch> tray_host;
  InvokeHandler invoke_handler;
  SetupHook setup;
  RunEventCallback callback;
  GMainLoopPtr loop;
  bool ready_done = false;
  bool exit_requested = false;
  int exit_code = 0;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  // Calls the run-event callback, if any, keeping exceptions out of GLib.
  void deliver(const RunEvent& event);
  // The main-thread half of AppHandle::exit.
  void request_exit(int code);
};

}  // namespace telvo::shell
