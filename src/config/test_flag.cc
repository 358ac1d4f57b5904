#include "config/test_flag.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace telvo::config {

bool has_test_flag_in(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--test") != args.end();
}

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return {};
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each argument ends in a NUL byte.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

bool has_test_flag() { return has_test_flag_in(process_arguments()); }

}  // namespace telvo::config
