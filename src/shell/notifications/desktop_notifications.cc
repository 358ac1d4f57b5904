/*
 * Sends desktop notifications over a private session-bus connection and matches the service's
 * later ActionInvoked or NotificationClosed signals to the thread waiting for each one.
 * Hub::current keeps one Hub per bus address and starts a detached thread that opens the
 * connection, subscribes to the notification interface and to NameOwnerChanged for the service,
 * and runs a private loop until the connection closes. Senders send Notify one at a time under the
 * hub's send mutex, then register a Wait keyed by the reply's sender and the notification id. The
 * hub thread settles that Wait through deliver, end_sender or on_closed, while the waiter blocks
 * on its condition variable. A response that arrives before its Wait exists is parked in a bounded
 * list, and the body format is cached per owner of the service name.
 */
#include "shell/notifications/desktop_notifications.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

namespace telvo::shell {

// One notification's outcome: ended is set once under mutex, and response stays empty when the
// wait ended without an answer.
struct SentNotification::Wait {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<NotificationResponse> response;
  bool ended = false;
};

namespace {

using Wait = SentNotification::Wait;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

constexpr const char* kAppName = "Telvo Desktop";
constexpr const char* kAppIcon = "telvo-desktop";
constexpr const char* kDesktopEntry = "telvo-desktop";
constexpr guchar kUrgencyNormal = 1;
// -1 leaves the expiry to the server.
constexpr gint32 kServerDefaultTimeout = -1;

// Responses that arrived before their notification's wait was registered
// (the service may answer a click before the Notify reply has reached its
// caller), and the services that left the bus; both only the latest few.
constexpr std::size_t kUnclaimedLimit = 128;
constexpr std::size_t kGoneSendersLimit = 16;

std::string valid_utf8(std::string_view text) {
  // g_utf8_make_valid puts U+FFFD in place of invalid sequences, and passing the size means the
  // view needs no terminating NUL; GVariant strings must be valid UTF-8, so every text sent to the
  // service goes through here.
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.str();
}

// Ends a wait, once: with a response, or without one.
void settle(Wait& wait, std::optional<NotificationResponse> response) {
  {
    std::lock_guard lock(wait.mutex);
    // A wait that has already ended keeps its first outcome; later settles are dropped.
    if (wait.ended) return;
    wait.response = std::move(response);
    wait.ended = true;
  }
  // Waking after the lock is released lets the woken waiters take the mutex at once; notify_all
  // wakes every thread blocked on copies of the same notification.
  wait.changed.notify_all();
}

// The shared connection, its signal subscriptions and the registry of
// waits. One thread per connection runs a private main context, where the
// subscriptions and the connection's "closed" signal are delivered; the
// registry is shared with the senders under a lock.
class Hub {
 public:
  // The hub of the open connection to the session bus; opens a connection
  // when there is none, the last one has closed or the session's address
  // has changed.
  static Result<std::shared_ptr<Hub>> current() {
    ErrorPtr error;
    // The address is read on every call, so a changed session address leads to a new hub rather
    // than reuse of the old one.
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return fail(error.message());
    // Heap-allocated and never deleted, so no destructor runs on the mutex or the hub pointer at
    // process exit.
    static auto* mutex = new std::mutex;
    static auto* hub = new std::shared_ptr<Hub>;
    std::lock_guard lock(*mutex);
    // Reused only while its connection is open and the address matches; otherwise a new hub
    // replaces it below.
    if (*hub && !(*hub)->closed() && (*hub)->address_ == address.get()) return *hub;
    auto fresh = std::make_shared<Hub>();
    fresh->address_ = address.str();
    std::promise<Result<void>> ready;
    std::future<Result<void>> opened = ready.get_future();
    try {
      // The thread holds its own shared_ptr, so the hub lives as long as its loop runs even if
      // every caller drops theirs; nothing joins the thread, which ends when the loop quits.
      std::thread(&Hub::run, fresh, std::move(ready)).detach();
    } catch (const std::exception& thread_error) {
      return fail(thread_error.what());
    }
    // Blocks until run has subscribed or failed, with the mutex held, so concurrent callers wait
    // for this outcome instead of opening a second connection; after a failure *hub is left as it
    // was and the next call tries again.
    Result<void> result = opened.get();
    if (!result) return result.failure();
    *hub = fresh;
    return fresh;
  }

  GDBusConnection* connection() const { return connection_.get(); }

  // Held around a Notify call: one call at a time is in flight, so a page's
  // burst of notifications queues here instead of running into the bus's
  // limit of pending replies per connection.
  std::mutex& send_mutex() { return send_mutex_; }

  // How the service's current owner reads a body; asked for once per owner
  // (a change of owner forgets it). Markup, so the body is escaped, when the
  // answer cannot be read.
  BodyFormat body_format() {
    // Snapshot of the owner generation, so a change of owner during the unlocked call below is
    // detected.
    std::uint64_t owner_generation = 0;
    {
      std::lock_guard lock(mutex_);
      if (format_) return *format_;
      owner_generation = owner_generation_;
    }
    // Made without mutex_, so the hub thread can keep delivering signals meanwhile; a failed call
    // simply leaves the reply empty.
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    std::optional<BodyFormat> format;
    if (reply) {
      GVariantPtr capabilities(g_variant_get_child_value(reply.get(), 0));
      format = body_format_from_capabilities(capabilities.get());
    }
    // The fallback is not cached, so the next send asks again.
    if (!format) return BodyFormat::Markup;
    std::lock_guard lock(mutex_);
    // Example: generation 4 is read, the owner changes and the generation becomes 5 during
    // GetCapabilities; the answer is used for this send but not stored.
    if (owner_generation == owner_generation_) format_ = format;
    return *format;
  }

  bool closed() {
    if (g_dbus_connection_is_closed(connection_.get())) return true;
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The wait for `id` shown by `sender`. A response that came in already is
  // handed over at once; a closed connection or a service that has left
  // ends the wait at once.
  std::shared_ptr<Wait> register_wait(std::uint32_t id, const std::string& sender) {
    auto wait = std::make_shared<Wait>();
    std::optional<NotificationResponse> early;
    bool ended = false;
    {
      std::lock_guard lock(mutex_);
      const Key key{sender, id};
      // Checked first because the service may answer before this caller has the Notify reply: a
      // click on id 7 from ":1.42" parked by deliver is handed over here and the wait ends at
      // once.
      auto it = std::find_if(unclaimed_.begin(), unclaimed_.end(),
                             [&](const auto& entry) { return entry.first == key; });
      if (it != unclaimed_.end()) {
        early = it->second;
        unclaimed_.erase(it);
      } else if (closed_ || std::find(gone_.begin(), gone_.end(), sender) != gone_.end()) {
        ended = true;
      } else {
        // A service that reuses an id has forgotten the old notification.
        if (auto old = waits_.find(key); old != waits_.end()) {
          settle(*old->second, std::nullopt);
          waits_.erase(old);
        }
        waits_.emplace(key, wait);
      }
    }
    // Settled after mutex_ is released.
    if (early || ended) settle(*wait, std::move(early));
    return wait;
  }

 private:
  using Key = std::pair<std::string, std::uint32_t>;

  static void run(std::shared_ptr<Hub> self, std::promise<Result<void>> ready) {
    GMainContextPtr context(g_main_context_new());
    // Subscriptions made in open deliver their callbacks in the thread-default context, so making
    // this context the default routes them to this thread only.
    g_main_context_push_thread_default(context.get());
    Result<void> opened = self->open(context.get());
    const bool ok = opened.has_value();
    // The caller in current is released before the loop starts; the subscriptions are already in
    // place by then.
    ready.set_value(std::move(opened));
    if (ok) {
      g_main_loop_run(self->loop_.get());
      // Runs after on_closed has quit the loop, removing the subscriptions and handler whose user
      // data is this hub.
      self->unsubscribe();
    }
    g_main_context_pop_thread_default(context.get());
  }

  Result<void> open(GMainContext* context) {
    ErrorPtr error;
    // A connection of our own: the shared one ends the process when the bus
    // goes away, and its signals would be delivered on the main thread.
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) return fail(error.message());
    // Without this, the connection's closing would end the process.
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
    loop_.reset(g_main_loop_new(context, FALSE));
    closed_handler_ =
        g_signal_connect(connection_.get(), "closed", G_CALLBACK(&Hub::on_closed), this);
    notification_signals_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Hub::on_signal, this, nullptr);
    owner_signals_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kBusService, kBusInterface, "NameOwnerChanged", kBusPath, kService,
        G_DBUS_SIGNAL_FLAGS_NONE, &Hub::on_owner_changed, this, nullptr);
    // Checked after the handler and subscriptions are in place: a close before this point fails
    // the open, and one after it reaches on_closed.
    if (g_dbus_connection_is_closed(connection_.get())) {
      unsubscribe();
      return fail("oturum veri yolu bağlantısı kapandı");
    }
    return {};
  }

  void unsubscribe() {
    g_dbus_connection_signal_unsubscribe(connection_.get(), notification_signals_);
    g_dbus_connection_signal_unsubscribe(connection_.get(), owner_signals_);
    g_signal_handler_disconnect(connection_.get(), closed_handler_);
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Hub*>(data);
    if (!sender || !member) return;
    // Both ActionInvoked (us) and NotificationClosed (uu) carry the id as the first child; other
    // signal shapes are ignored.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")) &&
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      return;
    }
    guint32 id = 0;
    g_variant_get_child(parameters, 0, "u", &id);
    // Members other than ActionInvoked and NotificationClosed give no response and are dropped.
    std::optional<NotificationResponse> response = response_from_signal(member, parameters, id);
    if (!response) return;
    self->deliver(Key{sender, id}, std::move(*response));
  }

  void deliver(const Key& key, NotificationResponse response) {
    std::shared_ptr<Wait> wait;
    {
      std::lock_guard lock(mutex_);
      auto it = waits_.find(key);
      if (it == waits_.end()) {
        // No wait yet: parked for register_wait; when the deque reaches 129 entries the oldest is
        // dropped, so a response that is never claimed ends up discarded.
        unclaimed_.emplace_back(key, std::move(response));
        if (unclaimed_.size() > kUnclaimedLimit) unclaimed_.pop_front();
        return;
      }
      wait = std::move(it->second);
      waits_.erase(it);
    }
    settle(*wait, std::move(response));
  }

  // The notification service changed hands: the notifications of the one
  // that left are gone with it.
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Hub*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, &new_owner);
    // The format is forgotten on every change, including a new owner appearing, so the next send
    // asks the current owner.
    self->forget_format();
    // Example: (service, ":1.42", "") means ":1.42" left, so its waits end; an empty old owner
    // means the name only gained an owner.
    if (!*old_owner || std::string_view(old_owner) == new_owner) return;
    self->end_sender(old_owner);
  }

  void forget_format() {
    std::lock_guard lock(mutex_);
    format_.reset();
    ++owner_generation_;
  }

  void end_sender(const std::string& sender) {
    std::vector<std::shared_ptr<Wait>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->first.first == sender) {
          ended.push_back(std::move(it->second));
          it = waits_.erase(it);
        } else {
          ++it;
        }
      }
      // Responses parked for the leaving sender can never be claimed usefully; the sender is
      // recorded in gone_ so a wait registered later for it ends at once, keeping only the latest
      // 16 senders.
      std::erase_if(unclaimed_, [&](const auto& entry) { return entry.first.first == sender; });
      gone_.push_back(sender);
      if (gone_.size() > kGoneSendersLimit) gone_.pop_front();
    }
    for (auto& wait : ended) settle(*wait, std::nullopt);
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<Hub*>(data);
    // The waits are swapped out so that every settle runs after mutex_ is released.
    std::map<Key, std::shared_ptr<Wait>> ended;
    {
      std::lock_guard lock(self->mutex_);
      // Later register_wait calls end at once, and closed() makes current open a new hub.
      self->closed_ = true;
      ended.swap(self->waits_);
      self->unclaimed_.clear();
    }
    for (auto& [key, wait] : ended) settle(*wait, std::nullopt);
    // Lets run unsubscribe and the thread end.
    g_main_loop_quit(self->loop_.get());
  }

  // Set while opening, then read-only.
  std::string address_;
  GObjectPtr<GDBusConnection> connection_;
  GMainLoopPtr loop_;
  gulong closed_handler_ = 0;
  guint notification_signals_ = 0;
  guint owner_signals_ = 0;

  std::mutex send_mutex_;
  std::mutex mutex_;
  bool closed_ = false;
  std::map<Key, std::shared_ptr<Wait>> waits_;
  std::deque<std::pair<Key, NotificationResponse>> unclaimed_;
  std::deque<std::string> gone_;
  std::optional<BodyFormat> format_;
  std::uint64_t owner_generation_ = 0;
};

}  // namespace

// Any answer of type as that lacks "body-markup", including an empty list, reads as Plain.
std::optional<BodyFormat> body_format_from_capabilities(GVariant* capabilities) {
  if (!capabilities || !g_variant_is_of_type(capabilities, G_VARIANT_TYPE("as"))) {
    return std::nullopt;
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, capabilities);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(&iter, "&s", &capability)) {
    if (std::string_view(capability) == "body-markup") return BodyFormat::Markup;
  }
  return BodyFormat::Plain;
}

std::string body_for_service(std::string_view text, BodyFormat format) {
  std::string valid = valid_utf8(text);
  if (format == BodyFormat::Plain) return valid;
  // Example: "a<b & c" is sent as "a&lt;b &amp; c", so a markup-reading service shows the original
  // characters.
  GCharPtr escaped(g_markup_escape_text(valid.c_str(), static_cast<gssize>(valid.size())));
  return escaped.str();
}

GVariantPtr notify_arguments(const NotificationContent& content, BodyFormat format) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The Notify actions list is flat: {{"default", "Open"}} becomes ["default", "Open"].
  for (const auto& [key, label] : content.actions) {
    g_variant_builder_add(&actions, "s", valid_utf8(key).c_str());
    g_variant_builder_add(&actions, "s", valid_utf8(label).c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kUrgencyNormal));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  // g_variant_ref_sink turns the floating result into a reference the returned GVariantPtr owns;
  // the 0u replaces no earlier notification.
  return GVariantPtr(g_variant_ref_sink(g_variant_new(
      "(susssasa{sv}i)", kAppName, 0u, kAppIcon, valid_utf8(content.summary).c_str(),
      body_for_service(content.body, format).c_str(), &actions, &hints, kServerDefaultTimeout)));
}

std::optional<NotificationResponse> response_from_signal(std::string_view member,
                                                         GVariant* parameters, std::uint32_t id) {
  if (!parameters) return std::nullopt;
  if (member == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 signal_id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &signal_id, &key);
    // A signal for a different notification id gives no response.
    if (signal_id != id) return std::nullopt;
    // The action key "default" maps to DefaultAction; any other key is kept as it is.
    if (std::string_view(key) == "default") return DefaultAction{};
    return NotificationAction{key};
  }
  if (member == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 signal_id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &signal_id, &reason);
    if (signal_id != id) return std::nullopt;
    return NotificationClosed{reason};
  }
  return std::nullopt;
}

// Sequence: find or open the hub, send Notify under the send mutex, read the id from the reply,
// then register the wait keyed by the reply's sender.
Result<SentNotification> send_desktop_notification(const NotificationContent& content) {
  auto hub = Hub::current();
  if (!hub) return hub.failure();
  auto message = GObjectPtr<GDBusMessage>::adopt(
      g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
  ErrorPtr error;
  GObjectPtr<GDBusMessage> reply;
  {
    // body_format runs under the same lock, so after an owner change only the first sender asks
    // for capabilities while the later ones find the cached answer.
    std::lock_guard lock((*hub)->send_mutex());
    GVariantPtr arguments = notify_arguments(content, (*hub)->body_format());
    g_dbus_message_set_body(message.get(), arguments.get());
    reply = GObjectPtr<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
        (*hub)->connection(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr,
        error.out()));
  }
  if (!reply) return fail(error.message());
  // A reply that is an error message becomes a failure with its text.
  if (g_dbus_message_to_gerror(reply.get(), error.out())) return fail(error.message());
  GVariant* body = g_dbus_message_get_body(reply.get());
  // A reply without a single uint32 body has no id to wait on, so the send fails.
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    return fail("Notify yanıtında bildirim numarası yok");
  }
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  // The reply's sender is the key that on_signal later matches against each signal's sender; an
  // empty name is used when the reply carries none.
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  return SentNotification(id, (*hub)->register_wait(id, sender ? sender : ""));
}

std::optional<NotificationResponse> wait_for_response(const SentNotification& sent) {
  Wait& wait = *sent.wait();
  std::unique_lock lock(wait.mutex);
  // The predicate covers both a wait that had already ended before this call and spurious wakeups.
  wait.changed.wait(lock, [&] { return wait.ended; });
  return wait.response;
}

Result<void> call_on_session_bus(const char* destination, const char* path,
                                 const char* interface_name, const char* method,
                                 GVariant* parameters, int fd) {
  // Takes over a floating reference or adds one, so owned releases the parameters on every return
  // path.
  GVariantPtr owned(parameters ? g_variant_ref_sink(parameters) : nullptr);
  auto hub = Hub::current();
  if (!hub) return hub.failure();
  ErrorPtr error;
  GObjectPtr<GUnixFDList> fds;
  if (fd >= 0) {
    fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
    // GLib appends a duplicate of fd, so the caller's descriptor stays open and its own.
    if (g_unix_fd_list_append(fds.get(), fd, error.out()) < 0) return fail(error.message());
  }
  // Only success matters; the reply's value is dropped when owned goes out of scope.
  GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      (*hub)->connection(), destination, path, interface_name, method, owned.get(), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, fds.get(), nullptr, nullptr, error.out()));
  if (!reply) return fail(error.message());
  return {};
}

}  // namespace telvo::shell
