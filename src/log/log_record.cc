/*
 * Renders records as single text lines: a UTC timestamp, a fixed-width level, the message and
 * name=value fields, optionally set off with terminal escape codes. quote_text walks its input
 * with next_code_point, so valid UTF-8 is copied as is while invalid bytes and control characters
 * become escapes.
 */
#include "log/log_record.h"

#include <time.h>

#include <cstdint>
#include <cstdio>

#include "log/utf8.h"

namespace telvo::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  // Reached only for a value outside the five levels; it adds no colour.
  return "";
}

void append_hex(std::string& out, std::uint32_t value, bool upper) {
  char digits[16];
  // A 32-bit value needs at most eight hex digits, so the 16-byte buffer always holds it.
  const int length = std::snprintf(digits, sizeof digits, upper ? "%X" : "%x", value);
  out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using std::chrono::microseconds;
  const std::int64_t since_epoch =
      std::chrono::duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = since_epoch / 1'000'000;
  std::int64_t micros = since_epoch % 1'000'000;
  // C++ division truncates toward zero, so a time before the epoch gives a negative remainder. For
  // -1 microsecond this turns 0 s and -1 µs into -1 s and 999999 µs, printed as
  // 1969-12-31T23:59:59.999999Z.
  if (micros < 0) {
    micros += 1'000'000;
    seconds -= 1;
  }
  const time_t whole = static_cast<time_t>(seconds);
  struct tm utc {};
  gmtime_r(&whole, &utc);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ",
                                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                   utc.tm_min, utc.tm_sec, static_cast<int>(micros));
  return std::string(text, static_cast<std::size_t>(length));
}

std::string_view level_column(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?????";
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::optional<char32_t> code = next_code_point(text, pos);
    if (!code) {
      out += "\\x";
      // next_code_point fails only on a lead byte of 0x80 or more, which is the byte escaped here,
      // so 0xFF becomes \xFF; pos has already moved on by one byte.
      const auto byte = static_cast<unsigned char>(text[start]);
      if (byte < 0x10) out += '0';
      append_hex(out, byte, true);
      continue;
    }
    switch (*code) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (*code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(*code), false);
          out += '}';
        } else {
          // Printable code points are copied as their original bytes rather than re-encoded.
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string format_record(std::chrono::system_clock::time_point time, Level level,
                          std::string_view message, std::span<const Field> fields, bool colour) {
  std::string line;
  line.reserve(64 + message.size());
  if (colour) line += kDim;
  line += format_timestamp(time);
  if (colour) line += kReset;
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_column(level);
  if (colour) line += kReset;
  line += ' ';
  line += message;
  for (const Field& field : fields) {
    line += ' ';
    if (colour) line += kItalic;
    line += field.name;
    if (colour) {
      line += kReset;
      line += kDim;
    }
    line += '=';
    if (colour) line += kReset;
    // Field values are appended unchanged; no quoting or escaping happens here.
    line += field.value;
  }
  line += '\n';
  return line;
}

}  // namespace telvo::log
