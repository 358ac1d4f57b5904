// The one place that hands an address to the desktop's default handler.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "url/url.h"

namespace telvo::external {

// "http", "https", "mailto" and "tel", compared exactly.
bool is_external_scheme(std::string_view scheme);

// How often pages may start the opener: a bucket of five starts that refills
// one start every 400 ms. Pages cannot flood the desktop with browser
// windows or mail drafts; a person clicking links never meets the bound.
class OpenerBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBurst = 5;
  static constexpr Clock::duration kRefill = std::chrono::milliseconds(400);

  // Takes one start at `now`; false when none is left.
  bool take(Clock::time_point now);

 private:
  std::mutex mutex_;
  int left_ = kBurst;
  Clock::time_point refilled_{};
  bool started_ = false;
};

// Opens the URL with `wslview` under the Windows Subsystem for Linux (outside
// containers), else with `xdg-open`, as a child process that gets the whole
// URL as its one argument. Refused schemes log a WARN and open nothing; so
// does an address beyond the process's OpenerBudget. The outcome is logged
// when the opener exits, with the URL redacted. Callable from any thread;
// returns without waiting for the opener.
void open_external(const url::Url& url);

// True when the kernel release text names Microsoft (any letter case) and the
// process does not run in a container.
bool runs_under_wsl(std::string_view kernel_release, bool in_container);

// Reads the kernel release ("/proc/sys/kernel/osrelease", else "/proc/version")
// and the container marks ("/.dockerenv", "docker" in "/proc/self/cgroup")
// below `root`.
bool runs_under_wsl(const std::filesystem::path& root = "/");

// The opener program for this system: "wslview" or "xdg-open".
std::string opener_program();

}  // namespace telvo::external
