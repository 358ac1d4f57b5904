// The file a download is saved to. WebKit fails a download whose destination
// exists and then deletes that destination, which would destroy the user's
// file (WebKitGTK 2.50). So the shell never hands WebKit a name that is in
// use: it reserves a free name by creating the file itself, exclusively, and
// lets WebKit overwrite only that empty file of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace telvo::shell {

// A file that reserve_download_file() created, and which file it was.
struct ReservedDownload {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Beyond this many numbered choices a name counts as used up.
inline constexpr unsigned kMaxDownloadNumber = 9999;

// Where downloads go: the user's download folder, else the home folder.
std::filesystem::path download_folder();

// Creates a missing download folder (and its parents) with `mode`; an error
// text when that fails or the path is not a folder.
Result<void> make_download_folder(const std::filesystem::path& folder, mode_t mode);

// Reserves the first free choice of numbered_download_name(name, 0, 1, ...)
// in `folder` by creating it empty with O_CREAT|O_EXCL (so no other download
// or program can take the same name meanwhile) and exactly `mode`. A choice
// also counts as taken when WebKit's working file beside it
// ("<name>.wkdownload", or its backup "<name>.wkdownload~") exists, since
// WebKit would move such a file aside. An error text when nothing could be
// created.
Result<ReservedDownload> reserve_download_file(const std::filesystem::path& folder,
                                               std::string_view name, mode_t mode);

// Removes the reserved file, but only while it is still the empty file that
// was reserved: whatever took its place is left alone.
void release_reserved_download(const ReservedDownload& reserved);

// Gives a saved download exactly `mode`, when the path is a regular file of
// the user's (not followed through a symbolic link).
void set_download_mode(const std::filesystem::path& file, mode_t mode);

}  // namespace telvo::shell
