#include "auth/keyring.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>
#include <utility>
#include <vector>

#include "auth/token_file.h"
#include "shell/core/glib_ptr.h"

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
  std::vector<shell::GObjectPtr<SecretItem>> items;
  std::string error;  // the failure's message; empty when the call succeeded
};
using SharedOutcome = std::shared_ptr<Outcome>;

gpointer callback_data(const SharedOutcome& outcome) { return new SharedOutcome(outcome); }

std::unique_ptr<SharedOutcome> take_callback_data(gpointer data) {
  return std::unique_ptr<SharedOutcome>(static_cast<SharedOutcome*>(data));
}

// Marks the call done, keeping its error's message when it failed.
void finish(Outcome& outcome, const shell::ErrorPtr& error, bool succeeded) {
  if (!succeeded) {
    outcome.error = error ? error.message() : std::string("bilinmeyen anahtarlık hatası");
  }
  outcome.done = true;
}

void on_service_ready(GObject*, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  (*outcome)->service =
      shell::GObjectPtr<SecretService>::adopt(secret_service_get_finish(result, error.out()));
  finish(**outcome, error, static_cast<bool>((*outcome)->service));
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
  finish(**outcome, error, !error);
}

void on_search_done(GObject* source, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  GList* found = secret_service_search_finish(SECRET_SERVICE(source), result, error.out());
  for (GList* link = found; link; link = link->next) {
    (*outcome)->items.push_back(
        shell::GObjectPtr<SecretItem>::adopt(static_cast<SecretItem*>(link->data)));
  }
  g_list_free(found);
  finish(**outcome, error, !error);
}

void on_secret_set(GObject* source, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  const bool set = secret_item_set_secret_finish(SECRET_ITEM(source), result, error.out());
  finish(**outcome, error, set);
}

void on_stored(GObject* source, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  const bool stored = secret_service_store_finish(SECRET_SERVICE(source), result, error.out());
  finish(**outcome, error, stored);
}

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  const auto outcome = take_callback_data(data);
  shell::ErrorPtr error;
  // False without an error: there was no item to delete.
  secret_service_clear_finish(SECRET_SERVICE(source), result, error.out());
  finish(**outcome, error, !error);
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

constexpr char kNoAnswer[] = "anahtarlık zamanında yanıt vermedi";

// One keyring operation: a private main context, a cancellable shared by its
// calls, the attributes of the account's item and the Secret Service.
class KeyringSession {
 public:
  KeyringSession(const std::string& account, const KeyringWait& wait)
      : wait_(wait),
        cancellable_(shell::GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
        attributes_(secret_attributes_build(&token_schema(), "service",
                                            std::string(kApplicationId).c_str(), "username",
                                            account.c_str(), nullptr)) {}

  GHashTable* attributes() const { return attributes_.get(); }
  GCancellable* cancellable() const { return cancellable_.get(); }

  // Reaches the Secret Service and opens the encrypted session.
  Result<SecretService*> connect() {
    if (!attributes_) return fail("anahtarlık öznitelikleri kurulamadı");
    const auto reached = std::make_shared<Outcome>();
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable(), on_service_ready,
                       callback_data(reached));
    if (!await(context_, *reached, cancellable(), wait_.service)) return fail(kNoAnswer);
    if (!reached->error.empty()) return fail(reached->error);
    service_ = std::move(reached->service);
    return service_.get();
  }

  // Starts a call that reports to `outcome` (through callback_data) and
  // waits for it within the item wait.
  template <typename Start>
  Result<void> run(const SharedOutcome& outcome, Start start) {
    start(callback_data(outcome));
    if (!await(context_, *outcome, cancellable(), wait_.item)) return fail(kNoAnswer);
    if (!outcome->error.empty()) return fail(outcome->error);
    return {};
  }

 private:
  KeyringWait wait_;
  PrivateContext context_;
  shell::GObjectPtr<GCancellable> cancellable_;
  shell::GHashTablePtr attributes_;
  shell::GObjectPtr<SecretService> service_;
};

struct SecretValueFromText {
  SecretValuePtr value;
  explicit SecretValueFromText(const std::string& text)
      : value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain")) {}
};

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
  KeyringSession session(account, wait);
  const auto service = session.connect();
  if (!service) return std::nullopt;
  const auto looked_up = std::make_shared<Outcome>();
  const auto done = session.run(looked_up, [&](gpointer data) {
    secret_service_lookup(*service, &token_schema(), session.attributes(), session.cancellable(),
                          on_lookup_done, data);
  });
  if (!done) return std::nullopt;
  return looked_up->secret;
}

Result<void> write_keyring_secret(const std::string& account, const std::string& secret,
                                  const KeyringWait& wait) {
  KeyringSession session(account, wait);
  const auto service = session.connect();
  if (!service) return service.failure();
  SecretValueFromText value(secret);
  if (!value.value) return fail("anahtarlık değeri kurulamadı");

  // The account's items, whoever wrote them: each gets the new secret, so a
  // reader finds it whichever one it picks.
  const auto searched = std::make_shared<Outcome>();
  const auto search = session.run(searched, [&](gpointer data) {
    secret_service_search(*service, &token_schema(), session.attributes(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                          session.cancellable(), on_search_done, data);
  });
  if (!search) return search;

  if (searched->items.empty()) {
    const std::string label = "Telvo Desktop cihaz token'ı (" + account + ")";
    return session.run(std::make_shared<Outcome>(), [&](gpointer data) {
      secret_service_store(*service, &token_schema(), session.attributes(),
                           SECRET_COLLECTION_DEFAULT, label.c_str(), value.value.get(),
                           session.cancellable(), on_stored, data);
    });
  }
  for (const auto& item : searched->items) {
    const auto set = session.run(std::make_shared<Outcome>(), [&](gpointer data) {
      secret_item_set_secret(item.get(), value.value.get(), session.cancellable(), on_secret_set,
                             data);
    });
    if (!set) return set;
  }
  return {};
}

Result<void> delete_keyring_item(const std::string& account, const KeyringWait& wait) {
  KeyringSession session(account, wait);
  const auto service = session.connect();
  if (!service) return service.failure();
  return session.run(std::make_shared<Outcome>(), [&](gpointer data) {
    secret_service_clear(*service, &token_schema(), session.attributes(), session.cancellable(),
                         on_cleared, data);
  });
}

}  // namespace telvo::auth
