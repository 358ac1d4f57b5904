// Writing a settings file whole: a crash never leaves half a file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::shell {

// Creates the folder and its missing parents (0777 before the umask). An
// error text on failure.
std::optional<std::string> create_folder(const std::filesystem::path& dir);

// Writes `text` to a new temporary file in `dir`, syncs it and renames it over
// `dir`/`name`. An error text on failure; the temporary file is then removed.
std::optional<std::string> replace_file(const std::filesystem::path& dir, std::string_view name,
                                        std::string_view text);

// create_folder, then replace_file.
std::optional<std::string> write_file_whole(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view text);

}  // namespace telvo::shell
