// The device token record as it is kept in the keyring and in the token file,
// and the token state that auth_status reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::auth {

// The credential the CRM issued to this installation.
struct StoredToken {
  std::string token;               // exactly as the page delivered it
  std::optional<std::int64_t> id;  // the CRM's id of the token, needed to revoke it

  friend bool operator==(const StoredToken&, const StoredToken&) = default;
};

// Reads a record: a JSON object {"token": string, "id": integer or null} (an
// absent "id" is null, other keys are ignored), or the two-element array
// [token, id]. A key given twice, a missing token, a value of another type, an
// id outside the signed 64-bit range or anything but white space after the
// value makes the text unreadable.
std::optional<StoredToken> parse_stored_token(std::string_view text);

// Compact JSON, keys in the order token, id: {"token":"...","id":42|null}.
std::string stored_token_json(const StoredToken& record);

// One byte, as kept in the application state.
enum class TokenState : std::uint8_t { Missing = 0, Ready = 1, Invalid = 2 };

// "missing", "ready" or "invalid".
std::string_view token_state_name(TokenState state);

}  // namespace telvo::auth
