// Structured logging: level, target, Turkish message and named fields.
//
// Use the macros, so that a disabled event never computes its fields:
//
//   TELVO_INFO(log::kTargetRoot, "Telvo Desktop başlıyor",
//              {"url", redact_url(url)}, {"test", test});
//
// Field values: text is written as is, log::quoted(text) writes it in quoted
// form, integers in decimal, floating point in shortest form, booleans as
// "true"/"false".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace telvo::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// The sixteen targets. A directive for kTargetRoot covers all of them.
inline constexpr std::string_view kTargetRoot = "telvo_desktop";
inline constexpr std::string_view kTargetAuth = "telvo_desktop::auth";
inline constexpr std::string_view kTargetBadge = "telvo_desktop::badge";
inline constexpr std::string_view kTargetBar = "telvo_desktop::bar";
inline constexpr std::string_view kTargetClipboard = "telvo_desktop::clipboard";
inline constexpr std::string_view kTargetCommands = "telvo_desktop::commands";
inline constexpr std::string_view kTargetConfig = "telvo_desktop::config";
inline constexpr std::string_view kTargetDownload = "telvo_desktop::download";
inline constexpr std::string_view kTargetDropfiles = "telvo_desktop::dropfiles";
inline constexpr std::string_view kTargetExternal = "telvo_desktop::external";
inline constexpr std::string_view kTargetNotify = "telvo_desktop::notify";
inline constexpr std::string_view kTargetTabs = "telvo_desktop::tabs";
inline constexpr std::string_view kTargetTheme = "telvo_desktop::theme";
inline constexpr std::string_view kTargetTray = "telvo_desktop::tray";
inline constexpr std::string_view kTargetUpdate = "telvo_desktop::update";
inline constexpr std::string_view kTargetWindow = "telvo_desktop::window";

// A text value that is written in quoted form ("..." with escapes).
struct Quoted {
  std::string text;
};
Quoted quoted(std::string_view text);
// Exact match for std::string, so an unqualified call never picks std::quoted
// through argument-dependent lookup.
inline Quoted quoted(const std::string& text) { return Quoted{text}; }
inline Quoted quoted(const char* text) { return Quoted{text}; }

// One named field; the value is formatted when the field is built, which the
// macros only do for enabled events.
struct Field {
  Field(std::string_view name, std::string_view value);
  Field(std::string_view name, const std::string& value) : Field(name, std::string_view(value)) {}
  Field(std::string_view name, const char* value) : Field(name, std::string_view(value)) {}
  Field(std::string_view name, const Quoted& value);
  Field(std::string_view name, bool value);
  Field(std::string_view name, int value) : Field(name, static_cast<long long>(value)) {}
  Field(std::string_view name, long value) : Field(name, static_cast<long long>(value)) {}
  Field(std::string_view name, long long value);
  Field(std::string_view name, unsigned value)
      : Field(name, static_cast<unsigned long long>(value)) {}
  Field(std::string_view name, unsigned long value)
      : Field(name, static_cast<unsigned long long>(value)) {}
  Field(std::string_view name, unsigned long long value);
  Field(std::string_view name, double value);

  std::string_view name;
  std::string value;
};

// True when an event of this level and target passes the installed filter.
// Before the logging is installed nothing is enabled.
bool enabled(Level level, std::string_view target);

// Formats and writes one record (no filter test: call through the macros).
void emit(Level level, std::string_view message, std::initializer_list<Field> fields);

}  // namespace telvo::log

#define TELVO_LOG_EVENT(level, target, message, ...)         \
  do {                                                       \
    if (::telvo::log::enabled((level), (target)))            \
      ::telvo::log::emit((level), (message), {__VA_ARGS__}); \
  } while (0)

#define TELVO_TRACE(target, message, ...) \
  TELVO_LOG_EVENT(::telvo::log::Level::Trace, target, message, __VA_ARGS__)
#define TELVO_DEBUG(target, message, ...) \
  TELVO_LOG_EVENT(::telvo::log::Level::Debug, target, message, __VA_ARGS__)
#define TELVO_INFO(target, message, ...) \
  TELVO_LOG_EVENT(::telvo::log::Level::Info, target, message, __VA_ARGS__)
#define TELVO_WARN(target, message, ...) \
  TELVO_LOG_EVENT(::telvo::log::Level::Warn, target, message, __VA_ARGS__)
#define TELVO_ERROR(target, message, ...) \
  TELVO_LOG_EVENT(::telvo::log::Level::Error, target, message, __VA_ARGS__)
