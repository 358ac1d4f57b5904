// The drop observer on every tab's web view: it records the local path of
// every file the desktop drops on the view in AppState's allow-list, with the
// view's label, which is all `dropped_files` ever reads (for that view only).
// The web view still handles the drop itself.
//
// Only a drop counts. WebKit reads a drag's data as soon as the drag enters
// the view, so the paths of a drag wait on its drag context and reach the
// list when the user lets go over the view; a drag that only passes over
// allows nothing. A drag that starts inside the program (a page dragging its
// own "file://" link, or a URI list it made up) is not the desktop's and
// allows nothing either.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/application.h"

namespace telvo::dropfiles {

// Connects the observer's handlers to the view's widget; they hold the
// application handle until the widget is destroyed. Main thread.
void attach_drop_observer(const shell::AppHandle& app, WebKitWebView* view);

// "drag-data-received": the drop's URI list, read as GTK reads a
// "text/uri-list" selection (empty for any other data).
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint info, guint time, gpointer app);

// "drag-drop": the user let go over the view. Never stops the signal.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer app);

}  // namespace telvo::dropfiles
