#include "files/process_umask.h"

#include "files/whole_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>

namespace telvo::files {
namespace {

constexpr mode_t kPrivateMask = 077;
constexpr mode_t kUsualMask = 022;
// No mask is remembered yet.
constexpr int kUnset = -1;

std::atomic<int> g_user_mask{kUnset};
static_assert(std::atomic<int>::is_always_lock_free, "read between fork and exec");

// The current mask without changing it: umask() can only be read by setting
// it, which would race with other threads that create files.
mode_t current_umask() {
  std::istringstream status(files::read_whole_file("/proc/self/status").value_or(""));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  return kUsualMask;
}

}  // namespace

void restrict_process_umask() {
  const mode_t previous = ::umask(kPrivateMask);
  int expected = kUnset;
  g_user_mask.compare_exchange_strong(expected, static_cast<int>(previous));
}

mode_t user_umask() {
  const int mask = g_user_mask.load();
  return mask == kUnset ? current_umask() : static_cast<mode_t>(mask);
}

mode_t user_file_mode() { return 0666 & ~user_umask(); }

mode_t user_folder_mode() { return 0777 & ~user_umask(); }

void restore_user_umask_in_child() {
  const int mask = g_user_mask.load();
  if (mask != kUnset) ::umask(static_cast<mode_t>(mask));
}

}  // namespace telvo::files
