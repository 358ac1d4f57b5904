// The theme the shell starts with, before any page has reported one: the
// cached theme, else the desktop's accent colour on the dark built-in theme,
// else the dark built-in theme.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "theme/theme.h"

namespace telvo::theme {

// Runs a program and gives its standard output when it could be started and
// exited with status 0; argv[0] is looked up on PATH.
using CommandRunner =
    std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

// The real runner: spawns the child with an argument vector (no shell),
// discards its error output and waits for it.
std::optional<std::string> run_command_stdout(const std::vector<std::string>& argv);

// The dark built-in theme with the desktop's accent colour (source os), when
// `gsettings get org.gnome.desktop.interface accent-color` succeeds, prints
// UTF-8 and names one of the desktop accents.
std::optional<Theme> desktop_accent_theme(const CommandRunner& run);

// The start theme, without logging it: the cached theme, else the desktop's
// accent theme (asked for only without a cache; nothing when it could not be
// had in time), else the dark built-in theme.
Theme choose_start_theme(std::optional<Theme> cached,
                         const std::function<std::optional<Theme>()>& desktop);

// The theme cache of the configuration folder; nothing without a folder (none
// or empty) or a readable cache.
std::optional<Theme> start_theme_cache(const std::optional<std::filesystem::path>& config_dir);

// The DEBUG event "başlangıç teması" with the theme's source and scheme.
void log_start_theme(const Theme& theme);

}  // namespace telvo::theme
