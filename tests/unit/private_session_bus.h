// A private D-Bus session bus for one test, and a notification service on
// it that records what the program sends.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/glib_ptr.h"

namespace telvo::testing {

using shell::ErrorPtr;
using shell::GCharPtr;
using shell::GDBusNodeInfoPtr;
using shell::GMainContextPtr;
using shell::GMainLoopPtr;
using shell::GObjectPtr;
using shell::GVariantPtr;

inline constexpr const char* kNotificationService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationPath = "/org/freedesktop/Notifications";

inline std::string printed(GVariant* value) {
  GCharPtr text(g_variant_print(value, TRUE));
  return text.str();
}

// A private session bus, torn down with the test.
class PrivateBus {
 public:
  PrivateBus() {
    const gchar* argv[] = {"dbus-daemon", "--session",         "--nofork",
                           "--nopidfile", "--print-address=1", nullptr};
    gint out = -1;
    ErrorPtr error;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid_, nullptr, &out, nullptr, error.out())) {
      ADD_FAILURE() << "dbus-daemon: " << error.message();
      return;
    }
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
    EXPECT_FALSE(address_.empty()) << "dbus-daemon printed no address";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  }
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

 private:
  GPid pid_ = 0;
  std::string address_;
};

inline GObjectPtr<GDBusConnection> connect_to(const std::string& address) {
  ErrorPtr error;
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  EXPECT_TRUE(connection) << error.message();
  return connection;
}

// A notification service on the bus: answers Notify with ids from 1,
// remembers each call's arguments and its caller, and can answer a call
// with a signal before the reply.
class FakeNotificationService {
 public:
  explicit FakeNotificationService(const std::string& address) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, ready = std::move(ready)]() mutable {
      g_main_context_push_thread_default(context_.get());
      connection_ = connect_to(address);
      if (connection_) {
        static const GDBusInterfaceVTable vtable = {
            &FakeNotificationService::on_call, nullptr, nullptr, {}};
        GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method></interface></node>",
            nullptr));
        g_dbus_connection_register_object(connection_.get(), kNotificationPath, node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        GVariantPtr owned(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kNotificationService, 4u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        EXPECT_TRUE(owned);
      }
      ready.set_value();
      g_main_loop_run(loop_.get());
      g_main_context_pop_thread_default(context_.get());
    });
    started.wait();
  }
  ~FakeNotificationService() {
    g_main_loop_quit(loop_.get());
    thread_.join();
  }

  // The next Notify is answered with ActionInvoked(id, key) before its reply.
  void answer_next_before_reply(std::string key) {
    std::lock_guard lock(mutex_);
    early_key_ = std::move(key);
  }

  // Waits for the n-th Notify (from 1); its arguments, or none on timeout.
  std::optional<std::string> wait_for_call(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= n; }))
      return std::nullopt;
    return calls_[n - 1];
  }
  std::string caller() {
    std::lock_guard lock(mutex_);
    return caller_;
  }

  void emit(const char* member, GVariant* parameters, const char* destination = nullptr) {
    g_dbus_connection_emit_signal(connection_.get(), destination, kNotificationPath,
                                  kNotificationService, member, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

  // Leaves the bus: the name and the connection go.
  void leave() { g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr); }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar*, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    std::optional<std::string> early;
    std::uint32_t id = 0;
    {
      std::lock_guard lock(self->mutex_);
      id = ++self->next_id_;
      self->calls_.push_back(printed(parameters));
      self->caller_ = sender;
      early.swap(self->early_key_);
    }
    if (early) self->emit("ActionInvoked", g_variant_new("(us)", id, early->c_str()));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    self->changed_.notify_all();
  }

  GMainContextPtr context_{g_main_context_new()};
  GMainLoopPtr loop_{g_main_loop_new(context_.get(), FALSE)};
  GObjectPtr<GDBusConnection> connection_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::string caller_;
  std::uint32_t next_id_ = 0;
  std::optional<std::string> early_key_;
};

}  // namespace telvo::testing
