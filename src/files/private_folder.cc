/*
 * Creates private folders one component at a time with POSIX calls, and narrows existing ones to
 * 0700. make_private_folder walks the path from its root and creates each missing component. It
 * then checks that the result is a folder and calls narrow_private_folder.
 */
#include "files/private_folder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace telvo::files {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

Result<void> make_private_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return fail(error_text(ENOENT));
  // Each missing folder along the way, from the top. mkdir() applies the
  // umask, which never widens 0700.
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // The root ("/") and the empty last part that a trailing slash yields are skipped: neither is
    // created.
    if (part == prefix.root_path() || part.empty()) continue;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0) continue;
    // EEXIST covers a folder that another process made between the stat and the mkdir.
    if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return fail(error_text(errno));
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(error_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(error_text(ENOTDIR));
  narrow_private_folder(dir);
  return {};
}

void narrow_private_folder(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if (info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 07777) != kPrivateFolderMode) ::chmod(dir.c_str(), kPrivateFolderMode);
}

}  // namespace telvo::files
