/*
 * Starts a window-manager move of a window from the pointer's current state rather than from a GTK
 * event. held_button turns the pointer's modifier mask into a button number, and start_window_drag
 * passes that number and the pointer's screen position to GTK.
 */
#include "shell/views/window_drag.h"

#include <array>

#include "log/log.h"

namespace telvo::shell {

int held_button(GdkModifierType mask) {
  constexpr std::array<GdkModifierType, 5> kButtons{
      GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK, GDK_BUTTON4_MASK, GDK_BUTTON5_MASK};
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    // Masks are checked from button 1 upward, so holding buttons 1 and 3 gives 1.
    if (mask & kButtons[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool start_window_drag(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface || !gtk_widget_get_visible(widget)) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;

  GdkModifierType mask = static_cast<GdkModifierType>(0);
  // Only the modifier mask is read; the surface-relative position is not needed.
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  const int button = held_button(mask);
  if (button == 0) {
    TELVO_DEBUG(log::kTargetWindow, "pencere sürükleme başlamadı: fare tuşu bırakılmış");
    return false;
  }
  int x = 0;
  int y = 0;
  // Screen (root) coordinates, as gtk_window_begin_move_drag expects.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, button, x, y, gtk_get_current_event_time());
  return true;
}

}  // namespace telvo::shell
