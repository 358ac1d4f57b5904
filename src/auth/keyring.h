// The device token's keyring item: one Secret Service item, addressed by the
// attributes service = the application identifier and username = the
// account, whose secret is the token record's JSON text.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace telvo::auth {

// How long a keyring read may hold its caller. The read runs on a private
// main context, so the application's main loop is not dispatched meanwhile.
struct KeyringWait {
  // Reaching the Secret Service: connecting to the session bus, a D-Bus
  // activation of the service, opening the encrypted session. A desktop with
  // no Secret Service answers at once; this bounds a hung activation.
  std::chrono::milliseconds service = std::chrono::seconds(5);
  // Finding the item and fetching its secret, which includes the unlock
  // prompt of a locked collection that the user has to answer.
  std::chrono::milliseconds item = std::chrono::seconds(30);
};

// The secret of the item for `account`, as text. Nothing on any failure: no
// session bus or Secret Service, a wait that ran out, no such item, a
// dismissed unlock prompt, a secret that is not UTF-8.
std::optional<std::string> read_keyring_secret(const std::string& account,
                                               const KeyringWait& wait = {});

}  // namespace telvo::auth
