// The layout of one record:
//
//   2026-01-31T09:05:07.123456Z  INFO log dosyası açıldı path="/home/a/telvo.log"
//
// UTC time with microseconds, the level right-aligned in five columns, the
// message, then " name=value" for each field in order, and a line feed. The
// target is not written.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "log/log.h"

namespace telvo::log {

// "2026-01-31T09:05:07.123456Z"
std::string format_timestamp(std::chrono::system_clock::time_point time);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR"
std::string_view level_column(Level level);

// The quoted form: the text in double quotes, with \" \\ \n \r \t \0 escaped,
// other control characters as \u{hex} and bytes that are not UTF-8 as \xHH.
std::string quote_text(std::string_view text);

// One whole record, line feed included. With `colour`, terminal colour codes
// set off the timestamp, the level and the field names.
std::string format_record(std::chrono::system_clock::time_point time, Level level,
                          std::string_view message, std::span<const Field> fields, bool colour);

}  // namespace telvo::log
