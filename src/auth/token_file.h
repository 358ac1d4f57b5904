// Where the token file lives: "token-<key>.json" in the folder named by the
// application identifier under the user's configuration base. It is not the
// application's configuration folder and has no test-mode sub-folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::auth {

// The application identifier: the token folder's name and the keyring item's
// service attribute.
inline constexpr std::string_view kApplicationId = "com.kestrova.telvo.desktop";

// Looks up an environment variable: its value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// XDG_CONFIG_HOME when set and not empty; else HOME joined with ".config";
// else "." (the working folder).
std::filesystem::path token_config_base(const EnvLookup& env);

// The same for this process's environment.
std::filesystem::path token_config_base();

// The account with every character that is neither a Unicode letter or digit
// nor "-" replaced by "_" (one "_" per character).
std::string token_file_key(std::string_view account);

// `config_base`/com.kestrova.telvo.desktop/token-<key>.json
std::filesystem::path token_file_path(const std::filesystem::path& config_base,
                                      std::string_view account);

// The same under this process's configuration base.
std::filesystem::path token_file_path(std::string_view account);

}  // namespace telvo::auth
