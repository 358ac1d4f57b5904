// Test mode from the command line: the argument "--test".
#pragma once

#include <string>
#include <vector>

namespace telvo::config {

// True when some argument, the program path included, is exactly "--test".
bool has_test_flag_in(const std::vector<std::string>& args);

// The same over this process's arguments, read afresh from the kernel on each
// call (/proc/self/cmdline). Callable from any thread. False when the
// arguments cannot be read.
bool has_test_flag();

// This process's arguments, the program path first; empty when they cannot
// be read.
std::vector<std::string> process_arguments();

}  // namespace telvo::config
