// Routes the log messages of GLib, GTK, WebKit and other GLib-based
// libraries through our filter and output. The log domain is the target, so a
// bare level directive covers them and a "telvo_desktop=..." one does not.
#pragma once

#include <glib.h>

#include <string>

#include "log/log.h"

namespace telvo::log {

struct GlibLogRecord {
  Level level;
  std::string target;   // the log domain; empty when the message has none
  std::string message;  // "<domain>: <message>", or the message alone
};

// ERROR and CRITICAL are Error, WARNING Warn, MESSAGE and INFO Info, DEBUG
// Debug.
Level glib_level(GLogLevelFlags flags);

// Our record for one structured GLib message.
GlibLogRecord glib_log_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields);

// Installs the GLib log writer (once per process; later calls do nothing).
// Fatal messages (g_error, and criticals made fatal) still end the process:
// GLib aborts after the writer returns.
void install_glib_log_writer();

}  // namespace telvo::log
