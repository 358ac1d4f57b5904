#include "shell/file_write.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "log/unique_fd.h"

namespace telvo::shell {
namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Creates a new, empty file in `dir` with a name no one else uses.
log::UniqueFd create_temporary(const std::filesystem::path& dir, std::string_view name,
                               std::filesystem::path& path, std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", g_random_int());
    std::string file_name = ".";
    file_name += name;
    file_name += suffix;
    path = dir / file_name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return log::UniqueFd(fd);
    if (errno != EEXIST) {
      error = errno_text(errno);
      return log::UniqueFd();
    }
  }
  error = errno_text(EEXIST);
  return log::UniqueFd();
}

std::optional<std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> replace_file(const std::filesystem::path& dir, std::string_view name,
                                        std::string_view text) {
  std::filesystem::path temporary;
  std::string error;
  log::UniqueFd fd = create_temporary(dir, name, temporary, error);
  if (!fd) return error;
  std::optional<std::string> failure = write_all(fd.get(), text);
  if (!failure && ::fsync(fd.get()) != 0) failure = errno_text(errno);
  if (!failure && ::close(fd.release()) != 0) failure = errno_text(errno);
  const std::filesystem::path target = dir / name;
  if (!failure && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno_text(errno);
  if (failure) {
    fd.reset();
    ::unlink(temporary.c_str());
  }
  return failure;
}

std::optional<std::string> write_file_whole(const std::filesystem::path& dir, std::string_view name,
                                            std::string_view text) {
  if (auto error = create_folder(dir)) return error;
  return replace_file(dir, name, text);
}

}  // namespace telvo::shell
