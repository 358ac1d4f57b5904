#include "auth/token_file.h"

#include <glib.h>

#include <cstdlib>

#include "log/utf8.h"

namespace telvo::auth {
namespace {

bool is_unicode_alphanumeric(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path token_config_base(const EnvLookup& env) {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg);
  if (auto home = env("HOME")) return std::filesystem::path(*home) / ".config";
  return std::filesystem::path(".");
}

std::filesystem::path token_config_base() { return token_config_base(process_env); }

std::string token_file_key(std::string_view account) {
  std::string key;
  key.reserve(account.size());
  std::size_t pos = 0;
  while (pos < account.size()) {
    const std::size_t start = pos;
    const auto c = log::next_code_point(account, pos);
    if (c && (*c == U'-' || is_unicode_alphanumeric(*c))) {
      key.append(account.substr(start, pos - start));
    } else {
      key += '_';
    }
  }
  return key;
}

std::filesystem::path token_file_path(const std::filesystem::path& config_base,
                                      std::string_view account) {
  return config_base / std::string(kApplicationId) / ("token-" + token_file_key(account) + ".json");
}

std::filesystem::path token_file_path(std::string_view account) {
  return token_file_path(token_config_base(), account);
}

}  // namespace telvo::auth
