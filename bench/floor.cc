// The floor of the start-up benchmark: the least a WebKitGTK program does to
// show a page. One 1280x820 window, one web view in the default web context,
// the address from the command line; nothing else.
//
//   floor URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }

  // Both widgets belong to GTK: the toplevel to its list of windows, the web
  // view to the window it is added to.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* web_view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), web_view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), argv[1]);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
