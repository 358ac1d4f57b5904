// Moving a window with the pointer from a page's drag area: the page asks
// for it (shell/ipc/ipc_bridge.h) while the user holds a mouse button down on
// the area, and the window manager then moves the window until the button is
// released, as with a title bar.
#pragma once

#include <gtk/gtk.h>

namespace telvo::shell {

// The lowest mouse button (1 to 5) that the modifier mask shows held, or 0.
int held_button(GdkModifierType mask);

// Starts moving `window` with the button that is held now, from the pointer's
// position, read from the display's default seat (the press itself has gone
// through the web process by the time the page asks, so there is no GTK
// event to take them from). False, and nothing happens, when the window is
// not realised or no button is held any more: a move started without a held
// button would follow the pointer until the next click. Main thread.
bool start_window_drag(GtkWindow* window);

}  // namespace telvo::shell
