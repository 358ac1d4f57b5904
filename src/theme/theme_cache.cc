#include "theme/theme_cache.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "log/log.h"
#include "log/unique_fd.h"
#include "log/utf8.h"
#include "shell/glib_ptr.h"

namespace telvo::theme {
namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Creates a new, empty file beside the cache with a name no one else uses.
log::UniqueFd create_temporary(const std::filesystem::path& dir, std::filesystem::path& path,
                               std::string& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".%s.%08x.tmp", kThemeCacheFileName.data(), g_random_int());
    path = dir / name;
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

// Writes `text` into a temporary file and renames it to `target`.
std::optional<std::string> replace_file(const std::filesystem::path& dir,
                                        const std::filesystem::path& target,
                                        std::string_view text) {
  std::filesystem::path temporary;
  std::string error;
  log::UniqueFd fd = create_temporary(dir, temporary, error);
  if (!fd) return error;
  std::optional<std::string> failure = write_all(fd.get(), text);
  if (!failure && ::fsync(fd.get()) != 0) failure = errno_text(errno);
  if (!failure && ::close(fd.release()) != 0) failure = errno_text(errno);
  if (!failure && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno_text(errno);
  if (failure) {
    fd.reset();
    ::unlink(temporary.c_str());
  }
  return failure;
}

}  // namespace

std::optional<Theme> read_theme_cache(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kThemeCacheFileName;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  const shell::GCharPtr owned(contents);
  const std::string_view text(contents, length);
  if (!log::is_valid_utf8(text)) return std::nullopt;
  return parse_theme_json(text);
}

std::optional<std::string> write_theme_cache(const std::filesystem::path& dir, const Theme& theme) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    const std::string error = ec.message();
    TELVO_WARN(log::kTargetTheme, "tema önbellek dizini oluşturulamadı", {"error", error});
    return error;
  }
  std::string error;
  const std::optional<std::string> json = theme_json(theme, &error);
  if (!json) {
    TELVO_WARN(log::kTargetTheme, "tema serileştirilemedi", {"error", error});
    return error;
  }
  if (auto failure = replace_file(dir, dir / kThemeCacheFileName, *json)) {
    TELVO_WARN(log::kTargetTheme, "tema önbelleği yazılamadı", {"error", *failure});
    return failure;
  }
  return std::nullopt;
}

}  // namespace telvo::theme
