// Soak of the desktop-notification client: 1,000 notifications that the
// notification service never answers, then the session bus goes away.
// Prints, for the program's client and for a peer that gives each
// notification a connection and a signal subscription of its own (the
// plain reading of "one thread per notification"), the threads, resident
// memory and open descriptors of the process while the notifications wait
// and after the bus has gone, and the ratios of the two.
//
//   notification-soak              both, each in a fresh child process
//   notification-soak telvo|peer   one of them, one line of figures
//
// Needs dbus-daemon. Figures, not a test.
#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "notify/shell_notification.h"
#include "shell/notifications/desktop_notifications.h"

namespace {

// Used both as the number of notifications sent and as the thread-count target while they wait:
// the client under test is expected to hold one thread per notification plus one of its own, so
// with 5 threads at the start the wait ends at 5 + 1000 + 1 = 1006.
constexpr int kCount = 1000;
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Figures {
  long threads = 0;
  long rss_kib = 0;
  long fds = 0;
};

// Takes "Threads:" and "VmRSS:" from /proc/self/status and counts the entries of /proc/self/fd
// other than "." and "..". The directory descriptor opened here is itself one of those entries, so
// each count is one higher than at rest; the rows in main only ever print differences of two
// measures, so that extra one cancels out.
Figures measure() {
  Figures figures;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr skips the 8 or 6 characters of the key, and std::stol skips the tab or spaces after
    // it and stops at " kB", so "VmRSS:\t  2048 kB" gives 2048.
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::stol(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::stol(line.substr(6));
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++figures.fds;
    }
    closedir(dir);
  }
  return figures;
}

// Polls every 20 ms and returns false once the deadline has passed. No caller checks the result,
// so a run that times out still goes on to measure and print.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A private bus: its address, and the daemon to kill.
struct Bus {
  // G_SPAWN_DO_NOT_REAP_CHILD below leaves this pid for stop_bus to reap with waitpid.
  GPid pid = 0;
  std::string address;
};

// --print-address=1 makes the daemon write its address to its stdout, which comes back here as a
// pipe. A daemon that cannot be spawned ends the whole program with status 1.
Bus start_bus() {
  Bus bus;
  const gchar* argv[] = {"dbus-daemon", "--session",         "--nofork",
                         "--nopidfile", "--print-address=1", nullptr};
  gint out = -1;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &bus.pid, nullptr, &out, nullptr, nullptr)) {
    std::fprintf(stderr, "dbus-daemon could not be started\n");
    std::exit(1);
  }
  // Reads one byte at a time up to the first newline. If the pipe reaches EOF first, the loop
  // stops there, and the address is whatever was read, possibly empty.
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') bus.address += c;
  close(out);
  return bus;
}

// The daemon was spawned unreaped, so waitpid both waits for it to exit and reaps it.
void stop_bus(Bus& bus) {
  kill(bus.pid, SIGTERM);
  waitpid(bus.pid, nullptr, 0);
}

// MESSAGE_BUS_CONNECTION makes the connection register with the daemon, which is what lets it call
// RequestName and take part in name-based calls. Failure returns null, and the error is not kept.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// The notification service: answers Notify with ids, never sends a signal.
// Runs in a child process, so its threads and memory are not counted.
pid_t start_service(const std::string& address) {
  // The parent gets the child's pid back at once. The child never returns from here, because it
  // ends in _exit below.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  GDBusConnection* connection = connect(address);
  // The one method handler answers every call on the object with a fresh id: 1, 2, 3, ... counted
  // per service process. It never emits a signal.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer) {
        static guint32 next = 0;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next));
      },
      nullptr,
      nullptr,
      {}};
  // The introspection data matches the Notify signature (susssasa{sv}i) → u, so GDBus accepts
  // calls that carry the standard arguments.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method></interface></node>",
      nullptr);
  g_dbus_connection_register_object(connection, kPath, node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "RequestName",
                              g_variant_new("(su)", kService, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                              -1, nullptr, nullptr);
  // The loop runs until run_one sends SIGTERM. _exit keeps the forked child from running the
  // parent's exit handlers.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  _exit(0);
}

// The peer's notification: its own connection, context and subscription.
std::atomic<int> peer_sent{0};
std::atomic<int> peer_ended{0};

// Runs on a detached thread of its own. Its context is pushed as the thread default before
// connect, so the connection delivers its signal and "closed" callbacks to this thread's loop. The
// loop ends on the first signal from the service, which never comes, or on the close of the
// connection when the bus stops.
void peer_notification(std::string address) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* connection = connect(address);
  if (connection) {
    // With exit-on-close set, a closed connection would end the whole process. With it off, the
    // "closed" handler below ends only this thread's loop.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    auto quit = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); };
    // The subscription matches any member of the notification interface at kPath from kService,
    // and any such signal quits this loop.
    guint subscription =
        g_dbus_connection_signal_subscribe(connection, kService, kService, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, quit, loop, nullptr);
    g_signal_connect_swapped(connection, "closed", G_CALLBACK(g_main_loop_quit), loop);
    telvo::shell::GVariantPtr arguments =
        telvo::shell::notify_arguments({"Soak", "gövde", {{"default", "Klasörde Göster"}}});
    GVariant* reply = g_dbus_connection_call_sync(connection, kService, kPath, kService, "Notify",
                                                  arguments.get(), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  -1, nullptr, nullptr);
    // Only a Notify that was answered counts as sent and keeps the thread waiting. Any failure
    // falls through to the cleanup, and the thread ends.
    if (reply) {
      g_variant_unref(reply);
      ++peer_sent;
      g_main_loop_run(loop);
    }
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    g_main_loop_unref(loop);
    g_object_unref(connection);
  }
  // The context is popped only after the connection has been released, because the connection was
  // bound to this context.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  ++peer_ended;
}

// Prints one line: the name, then threads, RSS and descriptors for start, waiting and after. These
// are the ten fields run_child parses back.
void print(const char* who, const Figures& start, const Figures& waiting, const Figures& after) {
  std::printf("%s %ld %ld %ld %ld %ld %ld %ld %ld %ld\n", who, start.threads, start.rss_kib,
              start.fds, waiting.threads, waiting.rss_kib, waiting.fds, after.threads,
              after.rss_kib, after.fds);
}

// The order of steps matters. Bus and service come up first, then the start figures are taken. The
// notifications go out, the waiting figures are taken, then service and bus are stopped before the
// after figures. The start figures are taken after the service fork, so the service's threads and
// memory stay outside them.
int run_one(const std::string& who) {
  Bus bus = start_bus();
  // Setting the environment variable means code in this process that uses the session bus reaches
  // the private daemon instead of the user's.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);
  const pid_t service = start_service(bus.address);
  // Gives the forked service time to register its object and claim its name before anything calls
  // Notify.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Figures start = measure();
  const long base_threads = start.threads;

  if (who == "telvo") {
    for (int i = 0; i < kCount; ++i) {
      telvo::notify::show_shell_notification("Soak", "gövde", "/tmp/soak/rapor.pdf");
    }
    // Every notification is sent when its thread waits: one thread each,
    // and the client's own.
    wait_until([&] { return measure().threads >= base_threads + kCount + 1; },
               std::chrono::seconds(120));
  } else {
    // Each thread gets its own copy of the address, so the threads share only the two counters.
    for (int i = 0; i < kCount; ++i) std::thread(peer_notification, bus.address).detach();
    wait_until([] { return peer_sent.load() >= kCount; }, std::chrono::seconds(120));
  }
  // The 500 ms pause lets the threads and allocations of the last notifications settle before the
  // waiting figures are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Figures waiting = measure();

  // The service is stopped before the bus, so the bus going away is the last event the clients
  // see.
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  stop_bus(bus);
  // Waits until the count is back to at most one thread above the start, or for 30 s, then pauses
  // again before the after figures.
  wait_until([&] { return measure().threads <= base_threads + 1; }, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  print(who.c_str(), start, waiting, measure());
  return 0;
}

struct Line {
  Figures start, waiting, after;
};

// Runs this same program with one argument through the shell and parses its single line. The path
// is wrapped in single quotes. If fewer than ten fields come back, a note goes to stderr and the
// figures not read stay at zero.
Line run_child(const char* self, const char* who) {
  std::string command = std::string("'") + self + "' " + who;
  Line line;
  if (FILE* out = popen(command.c_str(), "r")) {
    // Sized for "%15s" plus the terminator, so a longer first word cannot overflow it.
    char name[16];
    if (std::fscanf(out, "%15s %ld %ld %ld %ld %ld %ld %ld %ld %ld", name, &line.start.threads,
                    &line.start.rss_kib, &line.start.fds, &line.waiting.threads,
                    &line.waiting.rss_kib, &line.waiting.fds, &line.after.threads,
                    &line.after.rss_kib, &line.after.fds) != 10) {
      std::fprintf(stderr, "%s gave no figures\n", who);
    }
    pclose(out);
  }
  return line;
}

// A zero divisor gives 0.0 rather than a division by zero. For example, 1001 threads against 1000
// prints 1.00.
double ratio(long a, long b) { return b == 0 ? 0.0 : static_cast<double>(a) / b; }

}  // namespace

int main(int argc, char** argv) {
  // With exactly one argument this is a child run, and the argument picks "telvo" or "peer". Any
  // other count runs both children in turn.
  if (argc == 2) return run_one(argv[1]);
  const Line telvo = run_child(argv[0], "telvo");
  const Line peer = run_child(argv[0], "peer");
  std::printf("%d unanswered notifications; then the session bus goes away\n\n", kCount);
  std::printf("%-34s %12s %12s %8s\n", "", "telvo", "peer", "ratio");
  auto row = [](const char* what, long a, long b) {
    std::printf("%-34s %12ld %12ld %8.2f\n", what, a, b, ratio(a, b));
  };
  // Each row shows growth over that child's own start figures. For example, 5 → 1006 threads
  // prints 1001.
  row("threads while waiting", telvo.waiting.threads - telvo.start.threads,
      peer.waiting.threads - peer.start.threads);
  row("descriptors while waiting", telvo.waiting.fds - telvo.start.fds,
      peer.waiting.fds - peer.start.fds);
  row("RSS growth while waiting (KiB)", telvo.waiting.rss_kib - telvo.start.rss_kib,
      peer.waiting.rss_kib - peer.start.rss_kib);
  row("threads left after the bus", telvo.after.threads - telvo.start.threads,
      peer.after.threads - peer.start.threads);
  row("descriptors left after the bus", telvo.after.fds - telvo.start.fds,
      peer.after.fds - peer.start.fds);
  row("RSS growth left after the bus (KiB)", telvo.after.rss_kib - telvo.start.rss_kib,
      peer.after.rss_kib - peer.start.rss_kib);
  return 0;
}
