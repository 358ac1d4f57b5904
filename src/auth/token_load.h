// The stored device token, read once at set-up: keyring first, then the
// token file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "auth/stored_token.h"
#include "common/result.h"
#include "url/url.h"

namespace telvo::auth {

// The account the token belongs to: the host of the CRM address, or "crm"
// when the address has none (an empty host counts as none).
std::string token_account(const url::Url& crm_url);

// The secret of the keyring item for an account, or nothing on any failure.
using KeyringReader = std::function<std::optional<std::string>(const std::string& account)>;

// Sets the secret of the account's keyring item; the failure's text else.
using KeyringWriter =
    std::function<Result<void>(const std::string& account, const std::string& secret)>;
// Deletes the account's keyring item; the failure's text else.
using KeyringEraser = std::function<Result<void>(const std::string& account)>;

// Where the token is looked for, kept and deleted.
struct TokenStores {
  KeyringReader read_keyring;         // empty: no keyring
  std::filesystem::path config_base;  // the token file's configuration base
  KeyringWriter write_keyring;        // empty: no keyring
  KeyringEraser delete_keyring;       // empty: no keyring
};

// The Secret Service through libsecret and the configuration base of this
// process's environment.
TokenStores system_token_stores();

struct LoadedToken {
  TokenState state = TokenState::Missing;  // Ready with a token, else Missing
  std::optional<StoredToken> token;
};

// What the two stores gave, before anything is logged.
struct TokenRead {
  std::optional<StoredToken> token;
  bool file_read = false;  // the keyring gave nothing and the token file was read
};

// Reads the keyring item for `account`; when that gives no readable record,
// the token file. Logs nothing: set-up reads early and logs at its own step.
TokenRead read_stored_token(const std::string& account,
                            const TokenStores& stores = system_token_stores());

// Logs what a read found: WARN when the file was read (whatever its content),
// then INFO "kayıtlı token bulundu" or "kayıtlı token yok; giriş bekleniyor"
// with the account. A token found in the file stays there.
LoadedToken settle_stored_token(const std::string& account, TokenRead read);

}  // namespace telvo::auth
