/*
 * Builds the process's single logger once at start: the filter from TELVO_LOG, then a file sink if
 * the log file opens, otherwise a standard-output sink.
 */
#include "log/log_setup.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "log/glib_log_bridge.h"
#include "log/log.h"
#include "log/log_file.h"
#include "log/log_filter.h"
#include "log/logger.h"

namespace telvo::log {
namespace {

std::optional<std::string_view> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

void install_logging(bool test_mode) {
  static std::atomic<bool> done{false};
  // exchange sets the flag and returns its old value, so a second call returns at once, even while
  // the first is still running.
  if (done.exchange(true)) return;

  Filter filter = Filter::from_env_value(env_value("TELVO_LOG"));

  const std::optional<std::filesystem::path> path = log_file_path(test_mode);
  UniqueFd fd;
  if (path) {
    remove_oversized_log_file(*path);
    fd = open_log_file(*path);
  }

  if (fd) {
    auto file = std::make_unique<LogFile>(std::move(fd));
    // The reference is taken before file is moved into the sink, after which file is null.
    const LogFile& installed_file = *file;
    install_logger(
        std::make_unique<Logger>(std::move(filter), std::make_unique<FileSink>(std::move(file))));
    set_process_log_file(installed_file);
    // The path is looked up afresh for the message, falling back to the one just opened.
    TELVO_INFO(kTargetRoot, "log dosyası açıldı",
               {"path", quoted(log_file_path(test_mode).value_or(*path).string())});
  } else {
    const std::optional<std::string_view> no_color = env_value("NO_COLOR");
    const bool colour = !(no_color && !no_color->empty());
    install_logger(std::make_unique<Logger>(std::move(filter),
                                            std::make_unique<StreamSink>(STDOUT_FILENO, colour)));
  }

  install_glib_log_writer();
}

}  // namespace telvo::log
