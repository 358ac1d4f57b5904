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

// The start theme, without logging it. Without a configuration folder (none
// or empty) there is no cache. Creates no GLib object, so it may run on a
// helper thread at any time.
Theme choose_start_theme(const std::optional<std::filesystem::path>& config_dir,
                         const CommandRunner& run = run_command_stdout);

// The DEBUG event "başlangıç teması" with the theme's source and scheme.
void log_start_theme(const Theme& theme);

}  // namespace telvo::theme
