/*
 * Creates, guards and cleans up the file a download is written to. download_folder picks the
 * location and make_download_folder creates it. reserve_download_file claims a free numbered name
 * by exclusive creation and records the new file's device and inode. release_reserved_download
 * later removes that file only while the same empty regular file is still there. Modes are applied
 * with chmod or fchmod after creation, because mkdir and open reduce the requested mode by the
 * process mask.
 */
#include "shell/downloads/download_file.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "log/unique_fd.h"
#include "shell/downloads/download_name.h"

namespace telvo::shell {
namespace {

// The names WebKit writes a download to before it moves the file into place.
constexpr std::string_view kWorkingSuffix = ".wkdownload";
constexpr std::string_view kWorkingBackupSuffix = ".wkdownload~";

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool name_in_use(const std::filesystem::path& path) {
  struct stat info {};
  // Any lstat failure other than ENOENT, such as EACCES, counts as in use, so a name that cannot
  // be checked is never chosen.
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool working_file_exists(const std::filesystem::path& folder, const std::string& name) {
  return name_in_use(folder / (name + std::string(kWorkingSuffix))) ||
         name_in_use(folder / (name + std::string(kWorkingBackupSuffix)));
}

}  // namespace

std::filesystem::path download_folder() {
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    return std::filesystem::path(downloads);
  }
  return std::filesystem::path(g_get_home_dir());
}

Result<void> make_download_folder(const std::filesystem::path& folder, mode_t mode) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    // stat follows links, so a link to a folder is accepted. An existing folder keeps its mode.
    if (!S_ISDIR(info.st_mode)) return fail(error_text(ENOTDIR));
    return {};
  }
  if (g_mkdir_with_parents(folder.c_str(), 0777) != 0) return fail(error_text(errno));
  // mkdir() applied the process's mask; the folder is the user's.
  if (::chmod(folder.c_str(), mode) != 0) return fail(error_text(errno));
  return {};
}

Result<ReservedDownload> reserve_download_file(const std::filesystem::path& folder,
                                               std::string_view name, mode_t mode) {
  for (unsigned n = 0; n <= kMaxDownloadNumber; ++n) {
    const std::string choice = numbered_download_name(name, n);
    // A taken choice moves on to the next number: "a.pdf", "a (1).pdf", … up to 10000 names in
    // all.
    if (working_file_exists(folder, choice)) continue;
    const std::filesystem::path path = folder / choice;
    log::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(error_text(errno));
    }
    // open() applied the process's mask; the file is the user's.
    struct stat info {};
    // fstat on the open descriptor records the identity of the file actually created, which
    // release_reserved_download compares later.
    if (::fchmod(fd.get(), mode) != 0 || ::fstat(fd.get(), &info) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return fail(error_text(error));
    }
    return ReservedDownload{path, info.st_dev, info.st_ino};
  }
  // Reached only when all 10000 choices were taken.
  return fail(error_text(EEXIST));
}

void release_reserved_download(const ReservedDownload& reserved) {
  struct stat info {};
  if (::lstat(reserved.path.c_str(), &info) != 0) return;
  // A different device or inode means something replaced the reserved file, so it is left alone.
  if (info.st_dev != reserved.device || info.st_ino != reserved.inode) return;
  if (!S_ISREG(info.st_mode) || info.st_size != 0) return;
  ::unlink(reserved.path.c_str());
}

void set_download_mode(const std::filesystem::path& file, mode_t mode) {
  log::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat info {};
  // Only a regular file owned by the effective user is changed. O_NONBLOCK keeps the open from
  // waiting on a FIFO before the type is checked.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
  ::fchmod(fd.get(), mode);
}

}  // namespace telvo::shell
