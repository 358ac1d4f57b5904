#include "auth/keyring.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "auth/token_file.h"
#include "shell/glib_ptr.h"

namespace telvo::auth {
namespace {

// The well-known name of the Secret Service on the session bus.
constexpr char kSecretServiceName[] = "org.freedesktop.secrets";

// Items are found by the two attributes alone (DONT_MATCH_NAME), so an item
// written by another client with other extra attributes is found as well.
// The schema name only marks the items this program writes.
const SecretSchema& token_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.kestrova.telvo.desktop.DeviceToken";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

struct SecretValueUnref {
  void operator()(SecretValue* value) const {
    if (value) secret_value_unref(value);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A fresh main context, this thread's default while the object lives, so the
// asynchronous calls started meanwhile report to it and to nothing else.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_.get());
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }

  // Iterates the context until `done` turns true or `timeout` has passed;
  // returns `done`.
  bool run_until(const bool& done, std::chrono::milliseconds timeout) {
    bool timed_out = false;
    shell::GSourcePtr timer(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(timer.get(), on_timeout, &timed_out, nullptr);
    g_source_attach(timer.get(), context_.get());
    while (!done && !timed_out) g_main_context_iteration(context_.get(), TRUE);
    g_source_destroy(timer.get());
    return done;
  }

 private:
  static gboolean on_timeout(gpointer timed_out) {
    *static_cast<bool*>(timed_out) = true;
    return G_SOURCE_REMOVE;
  }

  shell::GMainContextPtr context_;
};

// What the callbacks hand back. The caller and the callback of the call in
// flight share it: a call abandoned after a timeout may still complete later.
struct Outcome {
  bool done = false;
  shell::GObjectPtr<SecretService> service;
  std::optional<std::string> secret;
};
using SharedOutcome = std::shared_ptr<Outcome>;

gpointer callback_data(const SharedOutcome& outcome) { return new SharedOutcome(outcome); }

std::unique_ptr<SharedOutcome> take_callback_data(gpointer data) {
  return std::unique_ptr<SharedOutcome>(static_cast<SharedOutcome*>(data));
}

void on_service_ready(GObject*, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  (*outcome)->service =
      shell::GObjectPtr<SecretService>::adopt(secret_service_get_finish(result, error.out()));
  (*outcome)->done = true;
}

void on_lookup_done(GObject* source, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  SecretValuePtr value(secret_service_lookup_finish(SECRET_SERVICE(source), result, error.out()));
  if (value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes && g_utf8_validate_len(bytes, length, nullptr)) {
      (*outcome)->secret.emplace(bytes, length);
    }
  }
  (*outcome)->done = true;
}

// Waits for `outcome` up to `timeout`. A call still running then is
// cancelled and given a moment to wind down; true when it completed in time.
bool await(PrivateContext& context, const Outcome& outcome, GCancellable* cancellable,
           std::chrono::milliseconds timeout) {
  if (context.run_until(outcome.done, timeout)) return true;
  g_cancellable_cancel(cancellable);
  context.run_until(outcome.done, std::chrono::seconds(1));
  return false;
}

}  // namespace

shell::GObjectPtr<GDBusConnection> start_keyring_service() {
  auto bus = shell::GObjectPtr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return bus;
  // No callback: the call goes out without asking for a reply, and the bus
  // starts the service meanwhile.
  g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "StartServiceByName",
                         g_variant_new("(su)", kSecretServiceName, 0U), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return bus;
}

std::optional<std::string> read_keyring_secret(const std::string& account,
                                               const KeyringWait& wait) {
  const SecretSchema& schema = token_schema();
  const std::string service_name(kApplicationId);
  shell::GHashTablePtr attributes(secret_attributes_build(&schema, "service", service_name.c_str(),
                                                          "username", account.c_str(), nullptr));
  if (!attributes) return std::nullopt;

  PrivateContext context;
  const auto cancellable = shell::GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  const auto reached = std::make_shared<Outcome>();
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable.get(), on_service_ready,
                     callback_data(reached));
  if (!await(context, *reached, cancellable.get(), wait.service) || !reached->service) {
    return std::nullopt;
  }

  const auto looked_up = std::make_shared<Outcome>();
  secret_service_lookup(reached->service.get(), &schema, attributes.get(), cancellable.get(),
                        on_lookup_done, callback_data(looked_up));
  if (!await(context, *looked_up, cancellable.get(), wait.item)) return std::nullopt;
  return looked_up->secret;
}

}  // namespace telvo::auth
