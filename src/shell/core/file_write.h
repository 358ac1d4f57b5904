// Writing a settings file whole: a crash never leaves half a file behind.
// Settings are the user's alone: folders are made 0700 and files 0600.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
namespace telvo::shell {

// Creates the folder and its missing parents with mode 0700, and narrows the
// folder to 0700 when it is wider (files/private_folder.h). An error text on
// failure.
Result<void> create_folder(const std::filesystem::path& dir);

// Writes `text` to a new temporary file in `dir` with mode 0600 (less the
// umask), syncs it and renames it over `dir`/`name`, so the file ends 0600
// whatever mode an older file had. An error text on failure; the temporary
// file is then removed.
Result<void> replace_file(const std::filesystem::path& dir, std::string_view name,
                          std::string_view text);

// Whether `name` is a temporary file that replace_file() makes for `target`
// and leaves behind when the program dies in the middle of the write: the
// target's name, a dot and six ASCII letters or digits.
bool is_replace_temp_name(std::string_view name, std::string_view target);

// How long a temporary file must have stayed unchanged before it counts as
// left behind: a write still running (another instance's, such as a normal
// instance beside a test one, which share `.window-state.json`) changes its
// file within moments, and its rename would fail if the file went.
inline constexpr std::chrono::seconds kLeftBehindAge{60};

// Whether a temporary file last changed at `changed` is left behind at `now`:
// unchanged for at least kLeftBehindAge. One changed after `now` (a clock
// set back) is not.
bool left_behind(std::chrono::system_clock::time_point changed,
                 std::chrono::system_clock::time_point now);

// Removes from `dir` the regular files that replace_file() left behind for
// any of `targets` (is_replace_temp_name) and that are left behind at `now`
// by their change time (left_behind). Symbolic links, folders, fresh files
// and every other name stay. Gives the paths it removed.
std::vector<std::filesystem::path> remove_stale_temp_files(
    const std::filesystem::path& dir, const std::vector<std::string>& targets,
    std::chrono::system_clock::time_point now);

// create_folder, then replace_file.
Result<void> write_file_whole(const std::filesystem::path& dir, std::string_view name,
                              std::string_view text);

}  // namespace telvo::shell
