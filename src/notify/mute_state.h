// Whether desktop notifications are muted, and until when.
#pragma once

#include <chrono>
#include <variant>

namespace telvo::notify {

struct Unmuted {
  bool operator==(const Unmuted&) const = default;
};
// Muted while the monotonic clock is before the deadline.
struct Until {
  std::chrono::steady_clock::time_point deadline;
  bool operator==(const Until&) const = default;
};
// Muted until the user turns notifications back on.
struct Forever {
  bool operator==(const Forever&) const = default;
};

using MuteState = std::variant<Unmuted, Until, Forever>;

}  // namespace telvo::notify
