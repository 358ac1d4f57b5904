// Sizes of the main window's layout that several folders use.
#pragma once

namespace telvo::state {

// The window bar's height in logical pixels; the tabs start below it.
inline constexpr double kBarHeight = 36.0;

}  // namespace telvo::state
