// Folders that hold the program's own files (settings, the log, web data):
// only the user may enter them. A missing folder and its missing parents are
// created 0700, as the XDG base directory rules ask for the base folders too;
// one that another version of the program left wider is narrowed to 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
namespace telvo::files {

// Creates the folder and its missing parents with mode 0700, whatever the
// umask, then narrow_private_folder(). An error text when it cannot be
// created or is not a folder; parents that exist are left as they are.
Result<void> make_private_folder(const std::filesystem::path& dir);

// Sets an existing folder that the user owns to exactly 0700 (its group and
// others lose every access). A missing folder, or one of another owner, is
// left alone.
void narrow_private_folder(const std::filesystem::path& dir);

}  // namespace telvo::files
