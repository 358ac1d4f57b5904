// The device token's keyring item: one Secret Service item, addressed by the
// attributes service = the application identifier and username = the
// account, whose secret is the token record's JSON text.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/core/glib_ptr.h"

namespace telvo::auth {

// How long a keyring call may hold its caller. The read runs on a private
// main context, so the application's main loop is not dispatched meanwhile.
struct KeyringWait {
  // Reaching the Secret Service: connecting to the session bus, a D-Bus
  // activation of the service, opening the encrypted session. A desktop with
  // no Secret Service answers at once; this bounds a hung activation.
  std::chrono::milliseconds service = std::chrono::seconds(5);
  // Each further step (finding the item, fetching, setting or deleting its
  // secret), which includes the unlock
  // prompt of a locked collection that the user has to answer.
  std::chrono::milliseconds item = std::chrono::seconds(30);
};

// Asks the session bus to start the Secret Service when it is not running,
// without waiting: a D-Bus activation takes tens of milliseconds, which then
// pass while the caller does other work before its read. Gives the session
// bus connection, which the caller keeps until its read (the read reuses it;
// dropped, it closes); null without a session bus, and the read that follows
// reports any failure.
shell::GObjectPtr<GDBusConnection> start_keyring_service();

// The secret of the item for `account`, as text. Nothing on any failure: no
// session bus or Secret Service, a wait that ran out, no such item, a
// dismissed unlock prompt, a secret that is not UTF-8.
std::optional<std::string> read_keyring_secret(const std::string& account,
                                               const KeyringWait& wait = {});

// Sets the secret of the account's item to `secret` (text/plain): every item
// with the two attributes gets it, or, when there is none, a new item in the
// default collection is made. The failure's text (the Secret Service's
// message, or that it did not answer in time) otherwise.
Result<void> write_keyring_secret(const std::string& account, const std::string& secret,
                                  const KeyringWait& wait = {});

// Deletes every item with the account's two attributes; no item is success.
Result<void> delete_keyring_item(const std::string& account, const KeyringWait& wait = {});

}  // namespace telvo::auth
