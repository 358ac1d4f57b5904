#include "auth/token_load.h"

#include <glib.h>

#include "auth/keyring.h"
#include "auth/token_file.h"
#include "files/whole_file.h"
#include "log/log.h"
#include "shell/core/glib_ptr.h"

namespace telvo::auth {
namespace {

std::optional<StoredToken> token_from_keyring(const std::string& account,
                                              const TokenStores& stores) {
  if (!stores.read_keyring) return std::nullopt;
  const auto secret = stores.read_keyring(account);
  if (!secret) return std::nullopt;
  return parse_stored_token(*secret);
}

// The file's content when it can be read as UTF-8 text.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::optional<std::string> text = files::read_whole_file(path);
  if (!text || !g_utf8_validate_len(text->data(), text->size(), nullptr)) return std::nullopt;
  return text;
}

}  // namespace

std::string token_account(const url::Url& crm_url) {
  std::string host = crm_url.host();
  return host.empty() ? std::string("crm") : host;
}

TokenStores system_token_stores() {
  return TokenStores{
      [](const std::string& account) { return read_keyring_secret(account); },
      token_config_base(),
      [](const std::string& account, const std::string& secret) {
        return write_keyring_secret(account, secret);
      },
      [](const std::string& account) { return delete_keyring_item(account); },
  };
}

TokenRead read_stored_token(const std::string& account, const TokenStores& stores) {
  if (auto token = token_from_keyring(account, stores)) return TokenRead{std::move(token), false};
  const auto text = read_text_file(token_file_path(stores.config_base, account));
  if (!text) return TokenRead{};
  return TokenRead{parse_stored_token(*text), true};
}

LoadedToken settle_stored_token(const std::string& account, TokenRead read) {
  if (read.file_read) TELVO_WARN(log::kTargetAuth, "token anahtarlıktan değil dosyadan okundu");
  if (!read.token) {
    TELVO_INFO(log::kTargetAuth, "kayıtlı token yok; giriş bekleniyor", {"account", account});
    return LoadedToken{TokenState::Missing, std::nullopt};
  }
  TELVO_INFO(log::kTargetAuth, "kayıtlı token bulundu", {"account", account});
  return LoadedToken{TokenState::Ready, std::move(read.token)};
}

}  // namespace telvo::auth
