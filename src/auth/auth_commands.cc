/*
 * Implements the device-token commands over the AuthState inside the application state. Each
 * command first fetches that state, failing at once without it, then reads its arguments, checks
 * the caller and only then acts. The AuthState members are each read or written under their own
 * mutex, and each lock is taken alone, never nested inside another. register_auth_commands moves
 * the services into one shared const object that every capturing lambda holds, so they live as
 * long as the table's handlers.
 */
#include "auth/auth_commands.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/revoke_request.h"
#include "auth/stored_token.h"
#include "auth/token_save.h"
#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "log/log.h"
#include "log/utf8.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"

namespace telvo::auth {
namespace {

using commands::CommandResult;
using commands::IpcCall;
using json = nlohmann::ordered_json;
using Services = std::shared_ptr<const AuthServices>;

// Unicode's White_Space characters.
bool is_white_space(char32_t c) {
  // Checked per decoded code point, so a no-break space (0xA0) or an ideographic space (0x3000)
  // counts as blank just as an ASCII space or tab does.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The display text of a failure of the server's answer.
std::string server_error(std::string_view error) {
  return "sunucu token vermedi: " + std::string(error);
}

CommandResult store_device_token(IpcCall& call, const AuthServices& services) {
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(state::kNoAppStateError);
  auto token = commands::take_string(call, "token");
  if (!token) return token.failure();
  // Two layers: a malformed argument is a failure, while an absent id is an empty optional that is
  // logged as "-".
  const auto id = commands::take_optional_i64(call, "id");
  if (!id) return id.failure();
  // Arguments are read before the caller check, so a non-CRM caller sending bad arguments gets the
  // argument error.
  if (auto allowed =
          commands::require_crm_caller(call.caller, "yalnızca crm webview'ı token verebilir");
      !allowed) {
    return allowed.failure();
  }

  // A token holding invalid UTF-8 is not blank, because is_blank stops with false at the first
  // undecodable sequence.
  if (is_blank(*token)) return fail(server_error("boş token"));
  if (*id) {
    TELVO_INFO(log::kTargetAuth, "cihaz token'ı alındı",
               {"token_id", static_cast<long long>(**id)});
  } else {
    TELVO_INFO(log::kTargetAuth, "cihaz token'ı alındı", {"token_id", "-"});
  }

  AuthState& auth = state->auth;
  StoredToken record{std::move(*token), *id};
  // Written to the stores before the in-memory record is replaced and before the state turns
  // Ready.
  save_stored_token(auth.account, record, services.stores);
  {
    std::lock_guard lock(auth.stored_token_mutex);
    auth.stored_token = std::move(record);
  }
  {
    std::lock_guard lock(auth.token_state_mutex);
    auth.token_state = TokenState::Ready;
  }
  return nullptr;
}

CommandResult device_token_status(IpcCall& call, const AuthServices& services) {
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(state::kNoAppStateError);
  if (auto allowed = commands::require_crm_caller(call.caller, "yalnızca crm webview'ı sorabilir");
      !allowed) {
    return allowed.failure();
  }

  AuthState& auth = state->auth;
  // A ready token answers false without touching the timestamp.
  if (token_state(auth) == TokenState::Ready) return false;
  // Held across the read, the comparison and the write, so two concurrent calls cannot both answer
  // true.
  std::lock_guard lock(auth.last_token_request_mutex);
  const auto now = services.now();
  // Only a true answer moves the timestamp: last true at 100 s, a call at 110 s sees 10 s < 30 s
  // and gets false; a call at 130 s sees 30 s, not less, so it gets true and the timestamp becomes
  // 130 s.
  if (auth.last_token_request && now - *auth.last_token_request < kTokenRequestInterval) {
    return false;
  }
  auth.last_token_request = now;
  return true;
}

CommandResult auth_status(IpcCall& call) {
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(state::kNoAppStateError);
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();

  AuthState& auth = state->auth;
  // State and token presence are read under separate locks, so they are two readings, not one
  // snapshot.
  const TokenState current = token_state(auth);
  bool has_token = false;
  {
    std::lock_guard lock(auth.stored_token_mutex);
    has_token = auth.stored_token.has_value();
  }
  json status = json::object();
  status["state"] = std::string(token_state_name(current));
  status["hasToken"] = has_token;
  return status;
}

CommandResult auth_revoke(IpcCall& call, const AuthServices& services) {
  auto state = shell::try_state<state::AppState>(call.app);
  if (!state) return fail(state::kNoAppStateError);
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();

  AuthState& auth = state->auth;
  // Copied out so the network request runs without the token lock held.
  std::optional<StoredToken> record;
  {
    std::lock_guard lock(auth.stored_token_mutex);
    record = auth.stored_token;
  }
  // Without an id the CRM cannot be asked; its answer, a timeout or no
  // connection at all change nothing of what follows.
  if (record && record->id && services.send_revoke) {
    // A CRM address that revoke_url refuses skips the request silently; local deletion still
    // follows.
    if (const auto url = revoke_url(state->config.crm_url, *record->id)) {
      (void)services.send_revoke(*url, record->token);
    }
  }

  delete_stored_token(auth.account, services.stores);
  {
    std::lock_guard lock(auth.stored_token_mutex);
    auth.stored_token.reset();
  }
  {
    std::lock_guard lock(auth.token_state_mutex);
    auth.token_state = TokenState::Missing;
  }
  TELVO_INFO(log::kTargetAuth, "cihaz token'ı iptal edildi");
  return nullptr;
}

}  // namespace

// Empty text leaves the loop at once and counts as blank.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = log::next_code_point(text, pos);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

// The lambda is needed because RevokeSender takes two arguments, and send_token_revoke_request's
// default timeout cannot come along with a bare function pointer.
AuthServices system_auth_services() {
  return AuthServices{
      system_token_stores(),
      [](const url::Url& url, const std::string& token) {
        return send_token_revoke_request(url, token);
      },
      [] { return std::chrono::steady_clock::now(); },
  };
}

void register_auth_commands(commands::CommandTable& table, AuthServices services) {
  using commands::CommandKind;
  // One shared copy for the three lambdas; auth_status needs no services and is added directly.
  const Services shared = std::make_shared<const AuthServices>(std::move(services));
  table
      .add("store_device_token", CommandKind::MainThread,
           [shared](IpcCall& call) { return store_device_token(call, *shared); })
      .add("device_token_status", CommandKind::MainThread,
           [shared](IpcCall& call) { return device_token_status(call, *shared); })
      .add("auth_status", CommandKind::MainThread, auth_status)
      .add("auth_revoke", CommandKind::MainThread,
           [shared](IpcCall& call) { return auth_revoke(call, *shared); });
}

}  // namespace telvo::auth
