// Start-up trace for the benchmark's --profile mode: an LD_PRELOAD library
// that times the library calls a WebKitGTK program makes on its way to the
// first page, without touching the program.
//
// It is active in the process that finds TELVO_BENCH_TRACE (a file path) in
// its environment and removes that variable and LD_PRELOAD at once, so the
// program's children (WebKit's processes, gsettings) run untraced. Each call
// below appends one line to the file:
//
//   NAME <TAB> START_NS <TAB> END_NS <TAB> THREAD <TAB> DETAIL
//
// with CLOCK_MONOTONIC times (Python's time.monotonic_ns), THREAD "main" or
// "other", and END_NS equal to START_NS for an instant. The wrappers forward
// every argument unchanged. Only the calls are declared here, with opaque
// pointers in place of the GLib types, so the shim needs no GTK headers and
// pulls no library into the program.

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Stays -1 when TELVO_BENCH_TRACE is unset or the file could not be opened, and every record is
// then dropped.
int trace_fd = -1;
// Set to the pid that opened the trace. A process forked from it keeps the descriptor but has
// another pid, so it records nothing. The main thread's tid equals this pid, which is how record
// tells "main" from "other".
pid_t traced_pid = 0;
// Serialises the writes, so each line goes out in one write call and lines from different threads
// do not interleave.
std::mutex write_mutex;
// Only one probe is tracked at a time: a later IP connect replaces the fd and start of an earlier
// one that has not yet closed.
std::atomic<int> probe_fd{-1};
std::atomic<std::int64_t> probe_start{0};

// Monotonic time in nanoseconds. For example, 2 s and 5 ns gives 2000000005.
std::int64_t now_ns() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool active() { return trace_fd >= 0 && getpid() == traced_pid; }

// Builds NAME, START, END, THREAD and DETAIL separated by tabs. Tabs and newlines inside the
// detail become spaces, so each call stays one five-field line.
void record(const char* name, std::int64_t start, std::int64_t end, const std::string& detail) {
  if (!active()) return;
  std::string line = name;
  line += '\t' + std::to_string(start) + '\t' + std::to_string(end) + '\t';
  line += gettid() == traced_pid ? "main" : "other";
  line += '\t';
  for (char c : detail) line += (c == '\t' || c == '\n') ? ' ' : c;
  line += '\n';
  const std::lock_guard lock(write_mutex);
  [[maybe_unused]] const ssize_t written = write(trace_fd, line.data(), line.size());
}

void instant(const char* name, const std::string& detail = {}) {
  const std::int64_t now = now_ns();
  record(name, now, now, detail);
}

// RTLD_NEXT finds the next definition of the name after this library in lookup order, which is the
// real function the wrapper forwards to. Each wrapper keeps the result in a function-local static,
// looked up once on first use.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string text(const char* value) { return value ? value : "(null)"; }

// Runs as the library loads, before the program's main. The two variables are removed even if
// opening the file failed. O_CLOEXEC keeps the descriptor out of programs the process execs later.
__attribute__((constructor)) void start_trace() {
  const char* path = std::getenv("TELVO_BENCH_TRACE");
  if (!path) return;
  trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  traced_pid = getpid();
  unsetenv("TELVO_BENCH_TRACE");
  unsetenv("LD_PRELOAD");
  // Every library is loaded and relocated by now: what came before is the
  // dynamic loader's share of the start.
  instant("libraries loaded");
}

}  // namespace

extern "C" {

using Pointer = void*;

// Each timed wrapper reads the clock, forwards the call, then records the span and returns the
// real result unchanged.
int gtk_init_check(int* argc, char*** argv) {
  static auto next = real<int (*)(int*, char***)>("gtk_init_check");
  const std::int64_t start = now_ns();
  const int result = next(argc, argv);
  record("gtk_init_check", start, now_ns(), "");
  return result;
}

void gtk_init(int* argc, char*** argv) {
  static auto next = real<void (*)(int*, char***)>("gtk_init");
  const std::int64_t start = now_ns();
  next(argc, argv);
  record("gtk_init", start, now_ns(), "");
}

Pointer g_dbus_connection_new_for_address_sync(const char* address, int flags, Pointer observer,
                                               Pointer cancellable, Pointer* error) {
  static auto next = real<Pointer (*)(const char*, int, Pointer, Pointer, Pointer*)>(
      "g_dbus_connection_new_for_address_sync");
  const std::int64_t start = now_ns();
  Pointer result = next(address, flags, observer, cancellable, error);
  record("g_dbus_connection_new_for_address_sync", start, now_ns(), "");
  return result;
}

Pointer g_dbus_connection_call_sync(Pointer connection, const char* bus_name,
                                    const char* object_path, const char* interface_name,
                                    const char* method_name, Pointer parameters,
                                    const void* reply_type, int flags, int timeout_msec,
                                    Pointer cancellable, Pointer* error) {
  static auto next =
      real<Pointer (*)(Pointer, const char*, const char*, const char*, const char*, Pointer,
                       const void*, int, int, Pointer, Pointer*)>("g_dbus_connection_call_sync");
  const std::int64_t start = now_ns();
  Pointer result = next(connection, bus_name, object_path, interface_name, method_name, parameters,
                        reply_type, flags, timeout_msec, cancellable, error);
  // The detail names the destination and the method, for example "org.freedesktop.DBus
  // RequestName".
  record("g_dbus_connection_call_sync", start, now_ns(), text(bus_name) + " " + text(method_name));
  return result;
}

int g_spawn_sync(const char* working_directory, char** argv, char** envp, int flags,
                 Pointer child_setup, Pointer user_data, char** standard_output,
                 char** standard_error, int* wait_status, Pointer* error) {
  static auto next = real<int (*)(const char*, char**, char**, int, Pointer, Pointer, char**,
                                  char**, int*, Pointer*)>("g_spawn_sync");
  const std::int64_t start = now_ns();
  const int result = next(working_directory, argv, envp, flags, child_setup, user_data,
                          standard_output, standard_error, wait_status, error);
  // The command line is rebuilt from argv after the call, joined with single spaces; a null argv
  // gives an empty detail.
  std::string command;
  for (char** arg = argv; arg && *arg; ++arg) {
    if (!command.empty()) command += ' ';
    command += text(*arg);
  }
  record("g_spawn_sync", start, now_ns(), command);
  return result;
}

// This is an asynchronous call, so only an instant is recorded when it is made. The matching
// _finish wrapper below marks the moment the answer is taken.
void secret_service_get(int flags, Pointer cancellable, Pointer callback, Pointer user_data) {
  static auto next = real<void (*)(int, Pointer, Pointer, Pointer)>("secret_service_get");
  instant("secret_service_get (call)");
  next(flags, cancellable, callback, user_data);
}

Pointer secret_service_get_finish(Pointer result, Pointer* error) {
  static auto next = real<Pointer (*)(Pointer, Pointer*)>("secret_service_get_finish");
  Pointer service = next(result, error);
  instant("secret_service_get_finish", service ? "service" : "no service");
  return service;
}

void secret_service_lookup(Pointer service, const void* schema, Pointer attributes,
                           Pointer cancellable, Pointer callback, Pointer user_data) {
  static auto next = real<void (*)(Pointer, const void*, Pointer, Pointer, Pointer, Pointer)>(
      "secret_service_lookup");
  instant("secret_service_lookup (call)");
  next(service, schema, attributes, cancellable, callback, user_data);
}

Pointer secret_service_lookup_finish(Pointer service, Pointer result, Pointer* error) {
  static auto next = real<Pointer (*)(Pointer, Pointer, Pointer*)>("secret_service_lookup_finish");
  Pointer value = next(service, result, error);
  instant("secret_service_lookup_finish", value ? "found" : "none");
  return value;
}

// The detail is "node:service", with "(null)" for a missing part, so a lookup of example.org with
// no service reads "example.org:(null)".
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  static auto next =
      real<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  const std::int64_t start = now_ns();
  const int result = next(node, service, hints, res);
  record("getaddrinfo", start, now_ns(), text(node) + ":" + text(service));
  return result;
}

// An IP connection from this process (the reachability probe) is timed from
// connect to the close of its socket.
int connect(int fd, const sockaddr* address, socklen_t length) {
  // Only IPv4 and IPv6 connects in the traced process start a probe. Unix sockets, such as those
  // of D-Bus and X11, are ignored.
  static auto next = real<int (*)(int, const sockaddr*, socklen_t)>("connect");
  const bool ip = address && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
  if (ip && active()) {
    probe_start = now_ns();
    probe_fd = fd;
  }
  return next(fd, address, length);
}

// Each close in the process passes through here. Only the descriptor of the tracked probe ends a
// span, and that span runs from its connect to this close.
int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  if (fd >= 0 && probe_fd.load() == fd) {
    probe_fd = -1;
    record("IP connect .. close", probe_start, now_ns(), "");
  }
  return next(fd);
}

// A context created this way, and the data-manager variant below, is timed. A program that uses
// only the default context makes no such call.
Pointer webkit_web_context_new() {
  static auto next = real<Pointer (*)()>("webkit_web_context_new");
  const std::int64_t start = now_ns();
  Pointer result = next();
  record("webkit_web_context_new", start, now_ns(), "");
  return result;
}

Pointer webkit_web_context_new_with_website_data_manager(Pointer manager) {
  static auto next = real<Pointer (*)(Pointer)>("webkit_web_context_new_with_website_data_manager");
  const std::int64_t start = now_ns();
  Pointer result = next(manager);
  record("webkit_web_context_new_with_website_data_manager", start, now_ns(), "");
  return result;
}

void webkit_cookie_manager_set_persistent_storage(Pointer manager, const char* filename,
                                                  int storage) {
  static auto next =
      real<void (*)(Pointer, const char*, int)>("webkit_cookie_manager_set_persistent_storage");
  const std::int64_t start = now_ns();
  next(manager, filename, storage);
  record("webkit_cookie_manager_set_persistent_storage", start, now_ns(), "");
}

Pointer webkit_web_view_new() {
  static auto next = real<Pointer (*)()>("webkit_web_view_new");
  const std::int64_t start = now_ns();
  Pointer result = next();
  record("webkit_web_view_new", start, now_ns(), "");
  return result;
}

void webkit_web_view_load_uri(Pointer view, const char* uri) {
  static auto next = real<void (*)(Pointer, const char*)>("webkit_web_view_load_uri");
  const std::int64_t start = now_ns();
  next(view, uri);
  record("webkit_web_view_load_uri", start, now_ns(), text(uri));
}

void gtk_widget_show_all(Pointer widget) {
  static auto next = real<void (*)(Pointer)>("gtk_widget_show_all");
  const std::int64_t start = now_ns();
  next(widget);
  record("gtk_widget_show_all", start, now_ns(), "");
}

// gtk_main returns only when the program quits, so its start is recorded as an instant and no end
// is recorded.
void gtk_main() {
  static auto next = real<void (*)()>("gtk_main");
  instant("gtk_main");
  next();
}

// Each run of a GLib main loop is marked when it starts, including runs on other threads, which
// the THREAD field then shows as "other".
void g_main_loop_run(Pointer loop) {
  static auto next = real<void (*)(Pointer)>("g_main_loop_run");
  instant("g_main_loop_run");
  next(loop);
}

}  // extern "C"
