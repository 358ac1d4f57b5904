/*
 * Turns GLib's structured log messages into our log events. Once installed as the process's GLib
 * writer, on_glib_log builds a GlibLogRecord from the GLIB_DOMAIN and MESSAGE fields. It tests
 * that record against the filter, with the domain as target, and emits the text without fields.
 */
#include "log/glib_log_bridge.h"

#include <atomic>
#include <cstring>
#include <string_view>

namespace telvo::log {
namespace {

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  // A negative length marks a NUL-terminated value, as GLogField defines it.
  if (field.length < 0) return std::string_view(text);
  return std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput on_glib_log(GLogLevelFlags flags, const GLogField* fields, gsize n_fields,
                             gpointer /*user_data*/) {
  // No exception may pass back into GLib's C code, so every one is swallowed and the message still
  // reported as handled.
  try {
    GlibLogRecord record = glib_log_record(flags, fields, n_fields);
    if (enabled(record.level, record.target)) emit(record.level, record.message, {});
  } catch (...) {
    // Out of memory: the message is lost.
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

Level glib_level(GLogLevelFlags flags) {
  // Flags are tested from most to least severe, so a mix of level bits takes the highest one.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Level::Info;
  if (flags & G_LOG_LEVEL_DEBUG) return Level::Debug;
  return Level::Info;  // a library's own level
}

GlibLogRecord glib_log_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
      domain = field_text(fields[i]);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      message = field_text(fields[i]);
    }
  }
  GlibLogRecord record{glib_level(flags), std::string(domain), std::string()};
  if (!domain.empty()) {
    record.message.append(domain);
    record.message.append(": ");
  }
  record.message.append(message);
  return record;
}

void install_glib_log_writer() {
  static std::atomic<bool> installed{false};
  // exchange() lets only the first caller, on any thread, reach g_log_set_writer_func.
  if (installed.exchange(true)) return;
  g_log_set_writer_func(on_glib_log, nullptr, nullptr);
}

}  // namespace telvo::log
