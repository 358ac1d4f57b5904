/*
 * Reads files and replaces them whole through raw POSIX descriptors held by UniqueFd.
 * read_whole_file reads 8 KiB at a time until end of file or the limit. replace_whole_file writes
 * a mkostemp file beside the target, syncs and closes it, renames it over the target, then syncs
 * the folder.
 */
#include "files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/unique_fd.h"

namespace telvo::files {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Writes all of `text`, going on after a short write or a signal.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps open() from waiting on a fifo that has no writer; the fstat check then
  // refuses anything that is not a regular file.
  const log::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  char buffer[8192];
  while (content.size() < limit) {
    // Each read asks only for what the limit still allows, so the content never exceeds it: with a
    // limit of 10000, the second read asks for 1808 bytes.
    const ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - content.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Result<void> replace_whole_file(const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temp_name = target.string() + ".XXXXXX";
  log::UniqueFd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (!fd) return fail("cannot create a file beside " + target.string() + ": " + errno_text(errno));
  const auto abandon = [&](const std::string& what) {
    // errno is saved first, because closing and unlinking may overwrite it.
    const int error = errno;
    fd.reset();
    ::unlink(temp_name.c_str());
    return fail(what + " " + target.string() + ": " + errno_text(error));
  };
  if (!write_all(fd.get(), text)) return abandon("cannot write");
  if (::fsync(fd.get()) != 0) return abandon("cannot flush");
  // close() is checked because a write error may show only there; release() keeps the handle from
  // closing the descriptor a second time.
  if (::close(fd.release()) != 0) return abandon("cannot write");
  if (::rename(temp_name.c_str(), target.c_str()) != 0) return abandon("cannot replace");
  if (const log::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    ::fsync(dir.get());
  }
  return {};
}

}  // namespace telvo::files
