// Gives the bar web view its fixed height in the main window's box.
#pragma once

#include <cstdint>

#include "shell/core/application.h"
#include "state/layout.h"

namespace telvo::window {

inline constexpr double kReferenceDpi = 96.0;

// The screen's resolution over 96 dpi; 1.0 when GDK reports none.
double screen_dpr(double resolution);

// 36 x dpr, rounded half away from zero, limited to the 32-bit range; 0 for
// a value that is not a number.
std::int32_t bar_height_for(double dpr);

// Fixes the bar web view at the bar height with no share of the main
// window's extra space; logs a WARN when there is no bar view to pack.
void pack_bar(const shell::AppHandle& app);

}  // namespace telvo::window
