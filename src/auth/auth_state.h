// The device-token part of the application state; each member has its own lock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "auth/stored_token.h"

namespace telvo::auth {

struct AuthState {
  AuthState(std::string account_name, TokenState state, std::optional<StoredToken> token)
      : account(std::move(account_name)), token_state(state), stored_token(std::move(token)) {}

  const std::string account;  // the CRM host, or "crm"; never changes

  std::mutex token_state_mutex;
  TokenState token_state;

  std::mutex stored_token_mutex;
  std::optional<StoredToken> stored_token;

  std::mutex last_token_request_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_token_request;
};

// The token state, read under its lock.
inline TokenState token_state(AuthState& auth) {
  std::lock_guard lock(auth.token_state_mutex);
  return auth.token_state;
}

}  // namespace telvo::auth
