// Step 1 of main: the process's logging.
#pragma once

namespace telvo::log {

// Installs the logging for the whole process: the filter from TELVO_LOG; the
// log file (oversized file deleted, opened for appending) with the opening
// event "log dosyası açıldı", or standard output (colour codes unless NO_COLOR
// is set and not empty) when no log file can be used; and the GLib log writer.
// `test_mode`: the program runs in test mode (its own log folder). Only the
// first call does anything.
void install_logging(bool test_mode);

}  // namespace telvo::log
