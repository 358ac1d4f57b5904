// Whether desktop notifications are muted, and until when.
#pragma once

#include <chrono>
#include <variant>

namespace telvo::notify {

struct Unmuted {
  bool operator==(const Unmuted&) const = default;
};
// Muted while the monotonic clock is before the deadline.
struct MutedUntil {
  std::chrono::steady_clock::time_point deadline;
  bool operator==(const MutedUntil&) const = default;
};
// Muted until the user turns notifications back on.
struct MutedForever {
  bool operator==(const MutedForever&) const = default;
};

using MuteState = std::variant<Unmuted, MutedUntil, MutedForever>;

}  // namespace telvo::notify
