// Unrecoverable failures while the application context is built: the message
// goes to standard error and the process ends at once, nothing is unwound.
#pragma once

#include <string_view>

namespace telvo {

[[noreturn]] void abort_with_message(std::string_view message);

}  // namespace telvo
