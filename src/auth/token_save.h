// Keeping and deleting the device token: the keyring item first, the token
// file when the keyring cannot be written. The token text never reaches a log
// record or an error text.
#pragma once

#include <string>

#include "auth/stored_token.h"
#include "auth/token_load.h"

namespace telvo::auth {

// Where save_stored_token() put the record.
enum class SavedIn { Keyring, File, Nowhere };

// The display text of a storage failure: "depolama hatası: <error>".
std::string storage_error(std::string_view error);

// Writes the record's JSON into the account's keyring item; when that fails,
// logs WARN "anahtarlığa yazılamadı, dosyaya düşülüyor" and writes the token
// file instead (a 0700 folder, the text in a temporary 0600 file renamed over
// the old one, so no other user can read it at any moment). When that fails
// too, logs ERROR "token hiçbir yere kaydedilemedi". An older token file is
// left as it is when the keyring takes the record.
SavedIn save_stored_token(const std::string& account, const StoredToken& record,
                          const TokenStores& stores);

// Deletes the account's keyring item and its token file; failures (no
// keyring, no item, no file) are ignored.
void delete_stored_token(const std::string& account, const TokenStores& stores);

}  // namespace telvo::auth
