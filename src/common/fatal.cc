/*
 * Prints the message to stderr and flushes it so the text survives std::abort.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace telvo {

void abort_with_message(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace telvo
