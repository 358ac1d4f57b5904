/*
 * Builds the shell application and runs its GLib main loop. Builder::build initialises GTK,
 * creates the shared AppShared state and its facilities, and may end the process when another
 * instance takes the hand-over. run attaches a high-priority idle source whose on_ready runs the
 * set-up hook and delivers Ready. It then runs the loop until request_exit quits it, closes the
 * task queue and delivers Exit. Every AppHandle points at one AppShared, so the exit flag, code
 * and callback are shared.
 */
#include "shell/core/application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "log/log.h"
#include "shell/core/app_shared.h"

namespace telvo::shell {

namespace {

std::optional<std::filesystem::path> app_folder(const gchar* base, const std::string& identifier) {
  // A missing or empty base, or an empty identifier, gives none, so no folder is built from a
  // partial path.
  if (!base || !*base || identifier.empty()) return std::nullopt;
  return std::filesystem::path(base) / identifier;
}

std::optional<std::filesystem::path> autostart_folder() {
  const gchar* home = g_get_home_dir();
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".config" / "autostart";
}

// Ends the process at once: no destructors or exit handlers that could touch
// GTK or the D-Bus connection, only the standard streams flushed.
[[noreturn]] void exit_now(int status) {
  // fflush(nullptr) flushes every open output stream; _exit then skips atexit handlers and static
  // destructors.
  std::fflush(nullptr);
  _exit(status);
}

gboolean on_ready(gpointer data) {
  auto& shared = *static_cast<AppShared*>(data);
  // Set before the hook runs, so a later run call attaches no second ready source and never
  // repeats the set-up.
  shared.ready_done = true;
  if (shared.setup) {
    // Starts as a failure, so an exception that is not a std::exception, caught by the bare catch,
    // still ends the process with this text.
    Result<void> done = fail("kurulum beklenmeyen bir hatayla durdu");
    try {
      done = shared.setup(AppHandle(shared.shared_from_this()));
    } catch (const std::exception& e) {
      done = fail(e.what());
    } catch (...) {
    }
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      exit_now(1);
    }
  }
  shared.deliver({RunEventKind::Ready, 0});
  return G_SOURCE_REMOVE;
}

}  // namespace

void AppShared::deliver(const RunEvent& event) {
  if (!callback) return;
  try {
    callback(AppHandle(shared_from_this()), event);
  } catch (const std::exception& e) {
    TELVO_ERROR(log::kTargetRoot, "çalışma olayı işlenemedi", {"error", e.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetRoot, "çalışma olayı işlenemedi", {"error", "bilinmeyen"});
  }
}

void AppShared::request_exit(int code) {
  // Every request saves the window state and quits the loop, but only the first tells the
  // callback; later calls still overwrite the code, so exit(2) then exit(3) returns 3.
  const bool first = !exit_requested;
  exit_requested = true;
  exit_code = code;
  if (window_state) window_state->save_all();
  if (first) deliver({RunEventKind::ExitRequested, code});
  // Before run creates the loop it is null: the request only sets exit_requested, and run then
  // skips the loop.
  if (loop) g_main_loop_quit(loop.get());
}

// --- AppHandle ---------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

const manifest::AppContext& AppHandle::context() const { return shared_->context; }

std::optional<std::filesystem::path> AppHandle::app_config_dir() const {
  return shared_->config_dir;
}

std::optional<std::filesystem::path> AppHandle::app_data_dir() const { return shared_->data_dir; }

bool AppHandle::post(std::function<void()> task) const {
  return shared_->queue.post(std::move(task));
}

void AppHandle::exit(int code) const {
  if (shared_->on_main_thread()) {
    shared_->request_exit(code);
    return;
  }
  // After the loop has ended there is nothing left to end.
  shared_->queue.post([shared = shared_, code] { shared->request_exit(code); });
}

SingleInstance* AppHandle::single_instance() const { return shared_->single_instance.get(); }

WindowState& AppHandle::window_state() const { return *shared_->window_state; }

Autostart& AppHandle::autostart() const { return *shared_->autostart; }

// --- Builder -------------------------------------------------------------------

Builder& Builder::single_instance(SecondInstanceCallback callback) {
  second_instance_ = std::move(callback);
  return *this;
}

Builder& Builder::window_state(std::string file_name, std::uint32_t flags) {
  window_state_.emplace(std::move(file_name), flags);
  return *this;
}

Builder& Builder::autostart(std::vector<std::string> launch_args) {
  autostart_args_ = std::move(launch_args);
  return *this;
}

Builder& Builder::updater() {
  updater_ = true;
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<AppHandle> Builder::build(manifest::AppContext context, int argc, char** argv) {
  // The hand-over sends the arguments as given, before GTK takes its own
  // options out of them.
  std::vector<std::string> args;
  if (argv) {
    // Copying stops at the first null entry even when argc is larger, so args.size() is the count
    // actually copied.
    for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  }
  // GTK removes the options it knows from the array it is given; it gets a
  // copy so that the caller's argv stays as the process received it.
  std::vector<char*> gtk_args;
  // The same pointers are copied, not the strings: GTK may reorder or drop entries of gtk_args
  // while argv itself stays untouched.
  if (argv) gtk_args.assign(argv, argv + args.size());
  gtk_args.push_back(nullptr);
  int gtk_argc = static_cast<int>(gtk_args.size()) - 1;
  char** gtk_argv = gtk_args.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    return fail("GTK başlatılamadı: görüntü sunucusuna bağlanılamadı");
  }

  auto shared = std::make_shared<AppShared>(std::move(context));
  shared->main_thread = std::this_thread::get_id();
  const std::string& identifier = shared->context.identifier();
  shared->config_dir = app_folder(g_get_user_config_dir(), identifier);
  shared->data_dir = app_folder(g_get_user_data_dir(), identifier);

  if (second_instance_) {
    // Only a weak pointer is held, so the single-instance object owned by shared does not keep
    // shared alive; once shared is gone, a second instance is ignored.
    std::weak_ptr<AppShared> weak = shared;
    SingleInstance::Handler handler = [weak, callback = std::move(*second_instance_)](
                                          std::vector<std::string> argv, std::string cwd) {
      if (auto owner = weak.lock()) callback(AppHandle(owner), std::move(argv), std::move(cwd));
    };
    second_instance_.reset();
    GCharPtr cwd(g_get_current_dir());
    auto claim = SingleInstance::claim(identifier, args, cwd.str(), std::move(handler));
    // Owner keeps the facility, HandedOver ends this process at once, Unavailable runs on without
    // the check, and Failed makes build fail.
    if (auto* owner = std::get_if<SingleInstance::Owner>(&claim)) {
      shared->single_instance = std::move(owner->instance);
    } else if (std::holds_alternative<SingleInstance::HandedOver>(claim)) {
      exit_now(0);
    } else if (auto* unavailable = std::get_if<SingleInstance::Unavailable>(&claim)) {
      TELVO_WARN(log::kTargetRoot, "tek kopya denetimi kurulamadı", {"error", unavailable->error});
    } else {
      return fail("çalışan kopyaya devredilemedi: " +
                  std::get<SingleInstance::Failed>(claim).error);
    }
  }

  std::optional<std::filesystem::path> state_file;
  std::uint32_t state_flags = 0;
  // Without a config folder the window state gets no file and flags 0, even when registered.
  if (window_state_ && shared->config_dir) {
    state_file = *shared->config_dir / window_state_->first;
    state_flags = window_state_->second;
  }
  shared->window_state = std::make_unique<WindowState>(std::move(state_file), state_flags);

  // Autostart is always created: without registration its entry has no launch arguments, and
  // without a home folder each call fails.
  shared->autostart = std::make_unique<Autostart>(
      shared->context.product_name(), autostart_args_.value_or(std::vector<std::string>{}),
      autostart_folder());
  if (updater_) shared->updater = prepare_updater(shared->context.updater_settings(), args);
  shared->invoke_handler = std::move(invoke_handler_);
  shared->setup = std::move(setup_);
  return AppHandle(std::move(shared));
}

// --- run ---------------------------------------------------------------------------

int run(AppHandle app, RunEventCallback callback) {
  AppShared& shared = *app.shared();
  shared.callback = std::move(callback);
  // When exit was called before run, for example from the set-up, the loop is skipped, yet the
  // queue is closed and Exit is delivered.
  if (!shared.exit_requested) {
    shared.loop.reset(g_main_loop_new(nullptr, FALSE));
    // Above the default priority of posted tasks: set-up and Ready come
    // before any task that was posted ahead of the loop.
    GSourcePtr ready;
    if (!shared.ready_done) {
      ready.reset(g_idle_source_new());
      g_source_set_priority(ready.get(), G_PRIORITY_HIGH);
      g_source_set_callback(ready.get(), on_ready, &shared, nullptr);
      g_source_attach(ready.get(), nullptr);
    }
    g_main_loop_run(shared.loop.get());
    // The idle source is still attached when the loop quit before it fired; destroying it keeps
    // on_ready out of a later loop.
    if (ready) g_source_destroy(ready.get());
    shared.loop.reset();
  }
  // Closed before Exit, so post returns false from here on, even inside the Exit callback.
  shared.queue.close();
  shared.deliver({RunEventKind::Exit, shared.exit_code});
  return shared.exit_code;
}

}  // namespace telvo::shell
