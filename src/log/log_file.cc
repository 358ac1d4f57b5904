/*
 * Locates, size-checks and opens the log file, then hands out per-record duplicates of its single
 * descriptor. At start, the path from log_file_path goes to remove_oversized_log_file before
 * open_log_file, so an oversized file is deleted rather than appended to. A LogFile owns the
 * descriptor. set_process_log_file publishes it through an atomic pointer that make_log_writer
 * reads, and each writer is a fresh duplicate that the caller writes through and closes without
 * holding the mutex.
 */
#include "log/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "files/private_folder.h"
#include "log/log_record.h"
#include "log/record_write.h"

namespace telvo::log {
namespace {

constexpr mode_t kLogFileMode = 0600;

// Published once by set_process_log_file and only read afterwards; null means no log file, which
// make_log_writer reports as EBADF.
std::atomic<const LogFile*> g_process_log_file{nullptr};

// Turns a set-but-empty value into nothing, so callers test a single case.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> log_file_path(const EnvLookup& env, bool test_mode) {
  std::filesystem::path base;
  if (std::optional<std::string> state = non_empty(env("XDG_STATE_HOME"))) {
    base = *state;
  } else if (std::optional<std::string> home = non_empty(env("HOME"))) {
    base = std::filesystem::path(*home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  const std::filesystem::path folder = base / (test_mode ? "TelvoDesktop-test" : "TelvoDesktop");
  if (!files::make_private_folder(folder)) return std::nullopt;
  return folder / "telvo.log";
}

std::optional<std::filesystem::path> log_file_path(bool test_mode) {
  return log_file_path(process_env, test_mode);
}

void remove_oversized_log_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  if (static_cast<std::uintmax_t>(info.st_size) > kLogFileSizeLimit) ::unlink(path.c_str());
}

UniqueFd open_log_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode));
  struct stat info {};
  // The 07777 mask drops the file-type bits so only permission bits are compared; a 0644 file has
  // 0044 outside 0600 and is narrowed.
  if (fd && ::fstat(fd.get(), &info) == 0 && (info.st_mode & 07777 & ~kLogFileMode) != 0) {
    ::fchmod(fd.get(), kLogFileMode);  // left wider by an older version
  }
  return fd;
}

UniqueFd LogFile::make_writer() const {
  int duplicate;
  int error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    duplicate = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    // errno is saved before the lock is released so the unlock cannot disturb it, and it is
    // restored for the caller to read.
    error = errno;
  }
  errno = error;
  return UniqueFd(duplicate);
}

void FileSink::write(std::string_view record) const {
  UniqueFd writer = file_->make_writer();
  if (writer) {
    write_record(writer.get(), record);
    return;
  }
  // errno still holds the failure from make_writer, which restores it as its last step.
  const std::string reason = std::error_code(errno, std::generic_category()).message();
  const std::array<Field, 1> fields{Field("error", reason)};
  std::string notice = format_record(std::chrono::system_clock::now(), Level::Error,
                                     "log dosyası kopyalanamadı", fields, false);
  // The record already ends in a line feed, so standard error gets two lines: the notice, then the
  // record.
  notice += record;
  write_record(STDERR_FILENO, notice);
}

void set_process_log_file(const LogFile& file) {
  const LogFile* expected = nullptr;
  // The compare-exchange succeeds only while the pointer is null, so the first file stays
  // published.
  g_process_log_file.compare_exchange_strong(expected, &file, std::memory_order_acq_rel);
}

UniqueFd make_log_writer() {
  const LogFile* file = g_process_log_file.load(std::memory_order_acquire);
  if (!file) {
    errno = EBADF;
    return UniqueFd();
  }
  return file->make_writer();
}

}  // namespace telvo::log
