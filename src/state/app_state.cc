/*
 * Keeps the tab content size behind its own mutex so any thread can read or set it. It starts at
 * 1280 by 784.
 */
#include "state/app_state.h"

namespace telvo::state {
namespace {

std::mutex content_size_mutex;
ContentSize content_size{1280.0, 784.0};

}  // namespace

ContentSize tab_content_size() {
  std::lock_guard lock(content_size_mutex);
  return content_size;
}

void set_tab_content_size(ContentSize size) {
  std::lock_guard lock(content_size_mutex);
  content_size = size;
}

}  // namespace telvo::state
