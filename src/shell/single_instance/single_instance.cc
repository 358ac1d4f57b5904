/*
 * Makes sure only one copy of the program runs, using the D-Bus session bus. `claim` opens a
 * private bus connection, registers the ExecuteCallback object and asks for the well-known name
 * without queueing. If it gets the name, the caller keeps the returned `SingleInstance` and
 * receives later starts' arguments through `on_method_call` and the handler. If the name is
 * already taken, `claim` forwards this start's argv and cwd to the owner and drops its own
 * connection. Destroying the object unregisters it and closes the connection, which also gives up
 * the name.
 */
#include "shell/single_instance/single_instance.h"

#include <exception>
#include <utility>

#include "log/log.h"

namespace telvo::shell {

namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// RequestName flag and replies, as the D-Bus daemon defines them.
constexpr guint32 kNameFlagDoNotQueue = 4;
constexpr guint32 kNameReplyPrimaryOwner = 1;
constexpr guint32 kNameReplyExists = 3;
constexpr guint32 kNameReplyAlreadyOwner = 4;
constexpr guint32 kNameReplyReleased = 1;

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

GDBusInterfaceInfo* interface_info() {
  static const GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  return node->interfaces[0];
}

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  std::string name(identifier);
  name += ".SingleInstance";
  return name;
}

// Each input character maps to exactly one output character, so the path is one longer than the
// name; for example "com.example-app.SingleInstance" becomes "/com/example-app" with "." to "/"
// and "-" to "_", giving "/com/example_app/SingleInstance".
std::string single_instance_object_path(std::string_view bus_name) {
  std::string path = "/";
  path.reserve(bus_name.size() + 1);
  for (char c : bus_name) {
    if (c == '.') {
      path += '/';
    } else if (c == '-') {
      path += '_';
    } else {
      path += c;
    }
  }
  return path;
}

std::string lossy_utf8(std::string_view text) {
  // The explicit length means the view does not need a terminating NUL.
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.str();
}

// `object_path_` is built from the member `bus_name_`, not from the moved-from parameter; this
// works only because `bus_name_` is declared before `object_path_`.
SingleInstance::SingleInstance(GObjectPtr<GDBusConnection> connection, std::string bus_name,
                               Handler handler)
    : connection_(std::move(connection)),
      bus_name_(std::move(bus_name)),
      object_path_(single_instance_object_path(bus_name_)),
      handler_(std::move(handler)) {}

SingleInstance::~SingleInstance() {
  // The id stays 0 when registration failed, so a half-built object from `claim` skips
  // unregistering.
  if (registration_id_ != 0) {
    g_dbus_connection_unregister_object(connection_.get(), registration_id_);
  }
  // Our own connection: closing it gives up the name as well.
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
}

SingleInstance::Claim SingleInstance::claim(std::string_view identifier,
                                            const std::vector<std::string>& argv,
                                            std::string_view cwd, Handler handler) {
  ErrorPtr error;
  // The address is resolved first so a new connection can be made, instead of sharing the
  // process-wide one.
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return Unavailable{error.message()};
  // A connection of our own, so that the name lives exactly as long as this
  // object and no other user of the shared session connection can drop it.
  auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) return Unavailable{error.message()};
  // Keeps a closed connection, whether closed by the destructor or by the bus, from ending the
  // process.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  // Uses `new` because the constructor is private. Every early return below destroys `self`, which
  // unregisters the object and closes the connection.
  std::unique_ptr<SingleInstance> self(new SingleInstance(
      std::move(connection), single_instance_bus_name(identifier), std::move(handler)));
  GDBusConnection* bus = self->connection_.get();

  // The vtable is static because GDBus keeps its address for as long as the object is registered.
  // `user_data` is `self`, and the destructor unregisters before that pointer dies.
  static const GDBusInterfaceVTable vtable = {
      &SingleInstance::on_method_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a later start that calls right after
  // ownership is granted already finds it.
  self->registration_id_ = g_dbus_connection_register_object(
      bus, self->object_path_.c_str(), interface_info(), &vtable, self.get(), nullptr, error.out());
  if (self->registration_id_ == 0) return Unavailable{error.message()};

  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kBusService, kBusPath, kBusInterface, "RequestName",
      g_variant_new("(su)", self->bus_name_.c_str(), kNameFlagDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  // A failed call means no usable bus. In that case the program runs without the single-instance
  // feature rather than failing.
  if (!reply) return Unavailable{error.message()};
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // Because of DO_NOT_QUEUE, the daemon answers "exists" instead of putting this start in a queue.
  // Any reply other than owner or exists is reported as Failed.
  if (result == kNameReplyPrimaryOwner || result == kNameReplyAlreadyOwner) {
    return Owner{std::move(self)};
  }
  if (result != kNameReplyExists) {
    return Failed{"beklenmeyen RequestName yanıtı: " + std::to_string(result)};
  }

  std::vector<std::string> valid_args;
  valid_args.reserve(argv.size());
  // Each argument is made valid UTF-8 because the "as" type needs it. `arg_ptrs` points into
  // `valid_args`, which is not resized after this loop, and the final nullptr ends the array for
  // "^as".
  for (const auto& arg : argv) valid_args.push_back(lossy_utf8(arg));
  std::vector<const gchar*> arg_ptrs;
  arg_ptrs.reserve(valid_args.size() + 1);
  for (const auto& arg : valid_args) arg_ptrs.push_back(arg.c_str());
  arg_ptrs.push_back(nullptr);
  const std::string valid_cwd = lossy_utf8(cwd);

  // The string_views are copied into strings to get NUL-terminated text. NO_AUTO_START stops the
  // bus from launching a service for the name if the owner has just gone.
  GVariantPtr handed(g_dbus_connection_call_sync(
      bus, self->bus_name_.c_str(), self->object_path_.c_str(),
      std::string(kSingleInstanceInterface).c_str(), std::string(kSingleInstanceMethod).c_str(),
      g_variant_new("(^ass)", arg_ptrs.data(), valid_cwd.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
  // The bus works but the owner did not accept the call, so this is Failed rather than
  // Unavailable.
  if (!handed) return Failed{error.message()};
  return HandedOver{};
}

bool SingleInstance::release_name() {
  ErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection_.get(), kBusService, kBusPath, kBusInterface, "ReleaseName",
      g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, error.out()));
  if (!reply) {
    TELVO_WARN(log::kTargetRoot, "tek kopya adı bırakılamadı", {"error", error.message()});
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // Only the "released" reply counts. Any other reply, such as the name not being owned by this
  // connection, gives false.
  return result == kNameReplyReleased;
}

void SingleInstance::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* method_name, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer user_data) {
  // `user_data` is the `SingleInstance` that `claim` registered.
  auto* self = static_cast<SingleInstance*>(user_data);
  if (std::string_view(method_name) != kSingleInstanceMethod) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "unknown method %s", method_name);
    return;
  }
  GVariantPtr argv_value(g_variant_get_child_value(parameters, 0));
  GVariantPtr cwd_value(g_variant_get_child_value(parameters, 1));
  std::vector<std::string> argv;
  const gsize count = g_variant_n_children(argv_value.get());
  argv.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr item(g_variant_get_child_value(argv_value.get(), i));
    argv.emplace_back(g_variant_get_string(item.get(), nullptr));
  }
  std::string cwd = g_variant_get_string(cwd_value.get(), nullptr);
  // Answer first: the later start only waits to know that we have its
  // arguments, not for what we do with them.
  g_dbus_method_invocation_return_value(invocation, nullptr);

  // The call has already been answered, so an empty handler just drops the arguments.
  if (!self->handler_) return;
  // Exceptions are caught here so they never cross into GDBus's C dispatch code.
  try {
    self->handler_(std::move(argv), std::move(cwd));
  } catch (const std::exception& e) {
    TELVO_ERROR(log::kTargetRoot, "ikinci kopya işlenemedi", {"error", e.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetRoot, "ikinci kopya işlenemedi", {"error", "bilinmeyen"});
  }
}

}  // namespace telvo::shell
