// The log file: where it lives, how it is opened at start, and the shared
// handle that every record is written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "log/unique_fd.h"

namespace telvo::log {

// A file longer than this is deleted at start; one of exactly this size stays.
inline constexpr std::uintmax_t kLogFileSizeLimit = 5'242'880;

// Looks up an environment variable: its value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The log file path, creating the log folder and its missing parents with
// mode 0700 (an existing log folder is narrowed to 0700: the log is the
// user's alone). The base folder is XDG_STATE_HOME when set and not
// empty, else HOME/.local/state when HOME is set and not empty (an empty HOME
// would put the log under the working folder, so it counts as unset). The log
// folder is "TelvoDesktop", or "TelvoDesktop-test" in test mode; the file is
// "telvo.log". Nothing when there is no base folder or the folder cannot be
// created.
std::optional<std::filesystem::path> log_file_path(const EnvLookup& env, bool test_mode);

// The same for this process's environment, read afresh.
std::optional<std::filesystem::path> log_file_path(bool test_mode);

// Deletes the file when it is longer than kLogFileSizeLimit. A file that
// cannot be examined or deleted is left alone.
void remove_oversized_log_file(const std::filesystem::path& path);

// Opens the file write-only for appending, creating it with mode 0600 (an
// existing file that is wider is narrowed to 0600), close-on-exec, never
// truncating. Invalid when it cannot be opened.
UniqueFd open_log_file(const std::filesystem::path& path);

// The one open handle of the log file, under the log file mutex.
class LogFile {
 public:
  explicit LogFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // A close-on-exec duplicate of the handle, made under the mutex; the
  // mutex is not held while the caller writes. Invalid on failure, with errno
  // telling why.
  UniqueFd make_writer() const;

 private:
  mutable std::mutex mutex_;
  UniqueFd fd_;
};

// Writes each record with one write() on its own duplicate of the log file's
// handle. When no duplicate can be made, the record goes to standard error
// after an ERROR record "log dosyası kopyalanamadı".
class FileSink final : public Sink {
 public:
  explicit FileSink(std::unique_ptr<LogFile> file) : file_(std::move(file)) {}
  bool colour() const override { return false; }
  void write(std::string_view record) const override;
  const LogFile& file() const { return *file_; }

 private:
  std::unique_ptr<LogFile> file_;
};

// Makes `file` the one make_log_writer() duplicates. Set once, by the logging
// set-up; later calls are ignored.
void set_process_log_file(const LogFile& file);

// A writer for one record: a duplicate of the process's log file handle
// (invalid, errno EBADF, when the logging writes no file).
UniqueFd make_log_writer();

}  // namespace telvo::log
