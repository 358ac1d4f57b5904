// Single running instance over the D-Bus session bus.
//
// The first start owns the well-known name "<identifier>.SingleInstance" and
// serves org.SingleInstance.DBus.ExecuteCallback(as argv, s cwd) at the object
// path derived from that name. A later start finds the name owned, calls that
// method with its own arguments and working directory, and ends.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/glib_ptr.h"

namespace telvo::shell {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

// "com.example.app" -> "com.example.app.SingleInstance".
std::string single_instance_bus_name(std::string_view identifier);

// The object path for a bus name: every "." becomes "/", every "-" becomes
// "_", and a leading "/" is added.
std::string single_instance_object_path(std::string_view bus_name);

// D-Bus strings must be valid UTF-8; bytes that are not are replaced by
// U+FFFD so that an oddly encoded argument cannot stop the hand-over.
std::string lossy_utf8(std::string_view text);

class SingleInstance {
 public:
  // Called on the main thread (the context in which the object was
  // registered) for every ExecuteCallback call.
  using Handler = std::function<void(std::vector<std::string> argv, std::string cwd)>;

  // This process now owns the name and serves the method.
  struct Owner {
    std::unique_ptr<SingleInstance> instance;
  };
  // Another process owned the name and has received argv and cwd.
  struct HandedOver {};
  // No usable session bus: run without the facility.
  struct Unavailable {
    std::string error;
  };
  // The name is owned but the hand-over call failed.
  struct Failed {
    std::string error;
  };
  using Claim = std::variant<Owner, HandedOver, Unavailable, Failed>;

  // Connects to the session bus, registers the object, then requests the
  // name without queueing. Main thread.
  static Claim claim(std::string_view identifier, const std::vector<std::string>& argv,
                     std::string_view cwd, Handler handler);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Gives the name up (ReleaseName on org.freedesktop.DBus), so that a later
  // start becomes the owner instead of handing over. True when released.
  bool release_name();

  const std::string& bus_name() const { return bus_name_; }
  const std::string& object_path() const { return object_path_; }

 private:
  SingleInstance(GObjectPtr<GDBusConnection> connection, std::string bus_name, Handler handler);
  static void on_method_call(GDBusConnection* connection, const gchar* sender,
                             const gchar* object_path, const gchar* interface_name,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data);

  GObjectPtr<GDBusConnection> connection_;
  std::string bus_name_;
  std::string object_path_;
  Handler handler_;
  guint registration_id_ = 0;
};

}  // namespace telvo::shell
