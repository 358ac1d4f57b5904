/*
 * Works out the bar's pixel height from the screen resolution and pins the bar web view to it in
 * the main window. pack_bar calls screen_dpr, then bar_height_for, then the shell call, and logs
 * the result.
 */
#include "window/bar_packing.h"

#include <cmath>
#include <limits>

#include "log/log.h"
#include "shell/views/webview.h"
#include "state/labels.h"

namespace telvo::window {

// A zero, negative or NaN resolution fails the test and gives 1.0; 144 dpi gives 1.5.
double screen_dpr(double resolution) { return resolution > 0 ? resolution / kReferenceDpi : 1.0; }

std::int32_t bar_height_for(double dpr) {
  const double height = std::round(state::kBarHeight * dpr);  // halves away from zero
  // A NaN dpr makes a NaN height, which must be caught here because the cast below needs a value
  // inside the int32 range.
  if (std::isnan(height)) return 0;
  if (height >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (height <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(height);
}

void pack_bar(const shell::AppHandle& app) {
  const double dpr = screen_dpr(shell::screen_resolution());
  const std::int32_t height = bar_height_for(dpr);
  const auto views = shell::pin_webview_height(app, labels::kBar, height);
  if (!views) {
    TELVO_WARN(log::kTargetWindow,
               "GtkBox içinde webview bulunamadı, yerleşim varsayılana bırakıldı");
    return;
  }
  TELVO_DEBUG(log::kTargetWindow, "GTK bar paketlemesi uygulandı", {"dpr", dpr}, {"height", height},
              {"webviews", *views});
}

}  // namespace telvo::window
