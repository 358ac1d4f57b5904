// A logger: a filter and the place its records go. The process has one
// installed logger (install_logging() sets it up at start); the TELVO_*
// macros use that one. Tests build their own.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "log/log.h"
#include "log/log_filter.h"

namespace telvo::log {

// Where formatted records go. write() may be called from any thread at once.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether records for this sink carry terminal colour codes.
  virtual bool colour() const = 0;
  // Writes one whole record (line feed included).
  virtual void write(std::string_view record) const = 0;
};

// Writes to a descriptor it does not own (standard output).
class StreamSink final : public Sink {
 public:
  StreamSink(int fd, bool colour) : fd_(fd), colour_(colour) {}
  bool colour() const override { return colour_; }
  void write(std::string_view record) const override;

 private:
  int fd_;
  bool colour_;
};

class Logger {
 public:
  Logger(Filter filter, std::unique_ptr<Sink> sink)
      : filter_(std::move(filter)), sink_(std::move(sink)) {}

  bool enabled(Level level, std::string_view target) const {
    return filter_.enabled(level, target);
  }

  // Formats the record (time: now) and writes it; no filter test. A record
  // that cannot be formatted or written is lost.
  void emit(Level level, std::string_view message, std::span<const Field> fields) const noexcept;
  void emit_at(std::chrono::system_clock::time_point time, Level level, std::string_view message,
               std::span<const Field> fields) const noexcept;

 private:
  Filter filter_;
  std::unique_ptr<Sink> sink_;
};

// Makes `logger` the process's logger for good. Only the first call takes
// effect; returns whether this one did.
bool install_logger(std::unique_ptr<Logger> logger);

// The installed logger, or null before installation.
const Logger* installed_logger();

}  // namespace telvo::log
