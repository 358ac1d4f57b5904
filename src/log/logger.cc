#include "log/logger.h"

#include <atomic>
#include <string>

#include "log/log_record.h"
#include "log/record_write.h"

namespace telvo::log {
namespace {

// Set once and never cleared: the installed logger lives until the process
// ends, so threads still logging at exit never see it go away.
std::atomic<const Logger*> g_installed{nullptr};

}  // namespace

void StreamSink::write(std::string_view record) const { write_record(fd_, record); }

void Logger::emit(Level level, std::string_view message,
                  std::span<const Field> fields) const noexcept {
  emit_at(std::chrono::system_clock::now(), level, message, fields);
}

void Logger::emit_at(std::chrono::system_clock::time_point time, Level level,
                     std::string_view message, std::span<const Field> fields) const noexcept {
  try {
    sink_->write(format_record(time, level, message, fields, sink_->colour()));
  } catch (...) {
    // Out of memory while formatting: the record is lost.
  }
}

bool install_logger(std::unique_ptr<Logger> logger) {
  const Logger* expected = nullptr;
  if (!g_installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    return false;
  }
  logger.release();  // owned by the process from now on
  return true;
}

const Logger* installed_logger() { return g_installed.load(std::memory_order_acquire); }

}  // namespace telvo::log
