// The device-token commands. The CRM tab's script asks whether a token is
// wanted (`device_token_status`) and hands over the one the CRM gave it
// (`store_device_token`); the bar asks whether there is one (`auth_status`)
// and revokes it (`auth_revoke`). The token text never reaches a log record,
// an error text or a page.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "auth/token_load.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "common/result.h"
#include "url/url.h"

namespace telvo::auth {

// Sends the revoke request and gives the HTTP status or the failure's text.
using RevokeSender = std::function<Result<long>(const url::Url& url, const std::string& token)>;
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// What the commands keep the token in, ask the CRM with and tell time by.
struct AuthServices {
  TokenStores stores;
  RevokeSender send_revoke;
  MonotonicNow now;
};

// The Secret Service, the token file under this process's configuration
// base, send_token_revoke_request and the steady clock.
AuthServices system_auth_services();

// How long device_token_status waits before it asks the page for a token
// again while none is ready.
inline constexpr std::chrono::seconds kTokenRequestInterval{30};

// True when the text is nothing but Unicode white space (or empty).
bool is_blank(std::string_view text);

// Adds the four commands, each a main-thread command:
// - `store_device_token` {token, id}: CRM-tab check; a blank token is refused
//   with "sunucu token vermedi: boş token"; else the token, exactly as given,
//   is kept (keyring, else token file), becomes the stored token and the
//   state ready. Null, also when neither store took it.
// - `device_token_status`: CRM-tab check; true when no token is ready and
//   the last true answer is none or at least 30 s old on the monotonic clock.
// - `auth_status`: bar check; {"state": "missing"|"ready"|"invalid",
//   "hasToken": bool}.
// - `auth_revoke`: bar check; DELETE on the token's address when there is a
//   token with an id (at most 10 s, the outcome not examined), then the
//   keyring item and the token file are deleted and the state is missing.
//   Null.
void register_auth_commands(commands::CommandTable& table,
                            AuthServices services = system_auth_services());

}  // namespace telvo::auth
