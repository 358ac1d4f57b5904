// "theme-cache.json": the last theme that a CRM page report produced, kept in
// the configuration folder so that the next start opens in those colours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "theme/theme.h"

namespace telvo::theme {

inline constexpr std::string_view kThemeCacheFileName = "theme-cache.json";

// The cached theme, exactly as stored; nothing when the file is missing,
// unreadable, not UTF-8 or not a theme. Logs nothing.
std::optional<Theme> read_theme_cache(const std::filesystem::path& dir);

// Replaces the cache in `dir` with the theme JSON (no line end after it),
// creating the folder and its parents when missing. The file is written whole:
// a temporary file in the same folder, synced, then renamed over the old one,
// so a crash never leaves a half-written cache. Each failure logs its WARN
// (target telvo_desktop::theme) here; the returned text is the error.
Result<void> write_theme_cache(const std::filesystem::path& dir, const Theme& theme);

}  // namespace telvo::theme
