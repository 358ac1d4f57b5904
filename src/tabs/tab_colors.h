// The chat and mail tab colours chosen in the bar, kept in "tab-colors.json".
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace telvo::tabs {

inline constexpr std::string_view kTabColorsFileName = "tab-colors.json";

// The fixed tabs' colours when none is stored; a stored colour never equals
// its tab's default.
inline constexpr const char kDefaultChatColor[] = "#10b981";
inline constexpr const char kDefaultMailColor[] = "#3b82f6";

// "#" and six hexadecimal digits, either letter case.
bool is_hex_color(std::string_view text);

// Keeps "chat" and "mail" entries with a valid colour, lower-cased.
std::map<std::string, std::string> stored_tab_colors(
    const std::map<std::string, std::string>& read);

// Reads the text as a JSON object whose values are all strings, or gives the
// reader's error text.
Result<std::map<std::string, std::string>> parse_tab_colors(std::string_view text);

// The file's exact text: "{}" or a two-space indented object in key order.
std::string tab_colors_file_text(const std::map<std::string, std::string>& colors);

// Set-up's read of the file in `config_dir`: the colours to restore. A file
// that cannot be read gives none silently; one that does not parse logs a
// WARN and gives none.
std::map<std::string, std::string> read_tab_colors(const std::filesystem::path& config_dir);

// Writes the file whole (temporary file, then rename), creating the folder.
// An error text on failure.
Result<void> write_tab_colors(const std::filesystem::path& config_dir,
                              const std::map<std::string, std::string>& colors);

}  // namespace telvo::tabs
