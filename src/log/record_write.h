// Writing one formatted record to a descriptor.
#pragma once

#include <string_view>

namespace telvo::log {

// Writes the record with one write() (continued only after a short write or
// an interruption). A reader that went away (EPIPE) loses the record but does
// not end the process: SIGPIPE is held back for the calling thread while it
// writes. Returns false when the record could not be written whole.
bool write_record(int fd, std::string_view record);

}  // namespace telvo::log
