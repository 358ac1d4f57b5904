/*
 * Decides test mode by reading this process's own argument list from /proc/self/cmdline and
 * looking for "--test", so it needs no argc or argv.
 */
#include "config/test_flag.h"

#include "files/whole_file.h"

#include <algorithm>

#include <iterator>

namespace telvo::config {

bool has_test_flag_in(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--test") != args.end();
}

std::vector<std::string> process_arguments() {
  const std::optional<std::string> read = files::read_whole_file("/proc/self/cmdline");
  if (!read) return {};
  const std::string& all = *read;
  // Each argument ends in a NUL byte.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A final argument without a trailing NUL is still taken. An empty argument is kept too:
    // "a\0\0b\0" gives "a", "", "b".
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

bool has_test_flag() { return has_test_flag_in(process_arguments()); }

}  // namespace telvo::config
