#include "auth/token_save.h"

#include <glib/gstdio.h>

#include "auth/token_file.h"
#include "log/log.h"
#include "shell/core/file_write.h"

namespace telvo::auth {
namespace {

Result<void> write_token_file(const std::string& account, const std::string& text,
                              const TokenStores& stores) {
  const std::filesystem::path path = token_file_path(stores.config_base, account);
  return shell::write_file_whole(path.parent_path(), path.filename().string(), text);
}

}  // namespace

std::string storage_error(std::string_view error) {
  return "depolama hatası: " + std::string(error);
}

SavedIn save_stored_token(const std::string& account, const StoredToken& record,
                          const TokenStores& stores) {
  const std::string text = stored_token_json(record);

  const Result<void> in_keyring = stores.write_keyring ? stores.write_keyring(account, text)
                                                       : Result<void>(fail("anahtarlık yok"));
  if (in_keyring) return SavedIn::Keyring;
  TELVO_WARN(log::kTargetAuth, "anahtarlığa yazılamadı, dosyaya düşülüyor",
             {"error", storage_error(in_keyring.error())});

  const Result<void> in_file = write_token_file(account, text, stores);
  if (in_file) return SavedIn::File;
  TELVO_ERROR(log::kTargetAuth, "token hiçbir yere kaydedilemedi",
              {"error", storage_error(in_file.error())});
  return SavedIn::Nowhere;
}

void delete_stored_token(const std::string& account, const TokenStores& stores) {
  if (stores.delete_keyring) (void)stores.delete_keyring(account);
  // Only a file: a folder in its place is not ours to remove.
  (void)g_unlink(token_file_path(stores.config_base, account).c_str());
}

}  // namespace telvo::auth
