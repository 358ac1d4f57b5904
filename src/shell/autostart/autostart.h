// Start at login: a desktop entry in the autostart folder (".config/autostart"
// in the home folder) that starts the program with the launch arguments.
// Start at login is on while that file exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace telvo::shell {

// One argument of a desktop entry's Exec key, quoted as the desktop-entry
// format asks when it holds a reserved character (space, quote,
// backslash, "$", ...), with "%" doubled so it is no field code.
std::string quote_exec_argument(std::string_view argument);

// The entry's full text, one key per line:
// [Desktop Entry], Type, Version, Name, Comment, Exec, StartupNotify, Terminal.
std::string desktop_entry_text(std::string_view product_name, std::string_view program_path,
                               const std::vector<std::string>& launch_args);

// The program to start: the AppImage's path when the program runs as one
// (APPIMAGE), else the running executable. Error text on failure.
Result<std::filesystem::path> autostart_program_path();

class Autostart {
 public:
  // folder: the autostart folder; none when the home folder is unknown.
  Autostart(std::string product_name, std::vector<std::string> launch_args,
            std::optional<std::filesystem::path> folder);

  // Writes the entry (whole: a temporary file renamed over the old one),
  // creating the folder when missing.
  telvo::Result<void> enable() const;
  // Removes the entry; no entry is no error.
  telvo::Result<void> disable() const;
  telvo::Result<bool> is_enabled() const;

  // "<folder>/<product name>.desktop", none without a folder.
  std::optional<std::filesystem::path> entry_path() const;

 private:
  std::string product_name_;
  std::vector<std::string> launch_args_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace telvo::shell
