/*
 * Builds log fields and forwards events to the installed Logger; both calls do nothing when no
 * logger is installed.
 */
#include "log/log.h"

#include <charconv>
#include <span>

#include "log/log_record.h"
#include "log/logger.h"

namespace telvo::log {
namespace {

template <typename Number>
std::string decimal(Number value) {
  // 32 characters hold any long long, unsigned long long or shortest-form double, so to_chars
  // always fits.
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

}  // namespace

Quoted quoted(std::string_view text) { return Quoted{std::string(text)}; }

Field::Field(std::string_view name, std::string_view value) : name(name), value(value) {}
// Quoted text is escaped once, when the field is built.
Field::Field(std::string_view name, const Quoted& value)
    : name(name), value(quote_text(value.text)) {}
Field::Field(std::string_view name, bool value) : name(name), value(value ? "true" : "false") {}
Field::Field(std::string_view name, long long value) : name(name), value(decimal(value)) {}
Field::Field(std::string_view name, unsigned long long value) : name(name), value(decimal(value)) {}
Field::Field(std::string_view name, double value) : name(name), value(decimal(value)) {}

bool enabled(Level level, std::string_view target) {
  const Logger* logger = installed_logger();
  return logger && logger->enabled(level, target);
}

void emit(Level level, std::string_view message, std::initializer_list<Field> fields) {
  if (const Logger* logger = installed_logger()) {
    // The logger gets the fields as a span over the initializer list, without copying them.
    logger->emit(level, message, std::span<const Field>(fields.begin(), fields.size()));
  }
}

}  // namespace telvo::log
