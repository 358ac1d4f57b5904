/*
 * Reads dropped files for the page. Each path is checked with stat to be a regular file within the
 * size limit, then read whole through a non-blocking descriptor. The file is named by its last
 * component, typed by its extension and encoded in Base64. Errors become text failures, which
 * read_dropped_files logs and skips, so one bad file does not stop the others.
 */
#include "dropfiles/dropped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/result.h"
#include "encoding/base64.h"
#include "log/log.h"
#include "log/unique_fd.h"
#include "url/percent_encode.h"

namespace telvo::dropfiles {
namespace {

// Used only to show sizes in whole MB in the size error.
constexpr std::uintmax_t kMebibyte = 1'048'576;

struct MediaType {
  std::string_view extension;
  std::string_view mime;
};

// The extensions are lowercase because media_type_for lowercases the name's extension before the
// lookup.
constexpr std::array<MediaType, 18> kMediaTypes = {{
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

constexpr std::string_view kOctetStream = "application/octet-stream";

std::string system_error_text(int error_number) {
  // The generic category turns an errno value into its usual system message text.
  return std::error_code(error_number, std::generic_category()).message();
}

Failure not_a_file() { return fail("dosya değil"); }

// The whole file, checked again on the open descriptor: the path may have
// been replaced since it was looked at, and a pipe put in its place must not
// block the read. A file that has grown since is read whole.
Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer. O_NOCTTY keeps
  // a terminal device from becoming the controlling terminal.
  log::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return not_a_file();
  std::string bytes;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    // A read of zero bytes is end of file, and the bytes gathered so far are the whole file.
    if (got == 0) return bytes;
    if (got < 0) {
      // A read interrupted by a signal is retried and is not a failure.
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

Result<DroppedFile> read_dropped_file(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes this check.
  if (::stat(path.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return not_a_file();
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > kMaxDroppedFileBytes) {
    // Integer division truncates: 30 MiB plus one byte reads "30 MB, sınır 25 MB", and 25 MiB plus
    // one byte reads "25 MB, sınır 25 MB".
    return fail("dosya çok büyük (" + std::to_string(size / kMebibyte) + " MB, sınır " +
                std::to_string(kMaxDroppedFileBytes / kMebibyte) + " MB)");
  }
  auto bytes = read_regular_file(path);
  if (!bytes) return bytes.failure();
  std::string name = dropped_file_name(path);
  const std::string_view mime = media_type_for(name);
  return DroppedFile{std::move(name), std::string(mime), encoding::base64_encode(*bytes)};
}

}  // namespace

nlohmann::ordered_json dropped_file_json(const DroppedFile& file) {
  return {{"name", file.name}, {"mime", file.mime}, {"data", file.data}};
}

std::string dropped_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // std::filesystem gives an empty filename for "/" or "dir/".
  if (name.empty()) return "dosya";
  return url::to_valid_utf8(name);
}

std::string_view media_type_for(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at index 0 (".bashrc") means no extension. "a." gives an empty extension, which is not
  // in the table, so it gets the octet-stream type.
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  // "Photo.PNG" gives "png", which maps to image/png.
  const std::string extension = url::ascii_lowercase(name.substr(dot + 1));
  for (const MediaType& type : kMediaTypes) {
    if (type.extension == extension) return type.mime;
  }
  return kOctetStream;
}

std::vector<DroppedFile> read_dropped_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<DroppedFile> files;
  for (const std::filesystem::path& path : paths) {
    auto file = read_dropped_file(path);
    if (!file) {
      TELVO_WARN(log::kTargetDropfiles, "bırakılan dosya okunamadı",
                 {"path", log::quoted(path.string())}, {"error", file.error()});
      continue;
    }
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace telvo::dropfiles
