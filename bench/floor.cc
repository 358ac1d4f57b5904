// The floor of the benchmarks: the least a WebKitGTK program does to show a
// page. One 1280x820 window, one web view in the default web context, the
// address from the command line; nothing else.
//
//   floor [--related=N] URL
//
// With --related=N (bench/tabs) it also makes N hidden web views related to
// the first one, so that they share its web process, each loading URL
// followed by "tab/1", "tab/2", ...: the least that N extra tabs of the
// same site can cost.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  long related = 0;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--related=", 10) == 0) {
      related = std::strtol(argv[i] + 10, nullptr, 10);
    } else if (!url) {
      url = argv[i];
    } else {
      url = nullptr;
      break;
    }
  }
  if (!url || related < 0) {
    std::fprintf(stderr, "usage: %s [--related=N] URL\n", argv[0]);
    return 2;
  }

  // Every widget belongs to GTK: the toplevel to its list of windows, the
  // box to the window and the web views to the box.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* web_view = webkit_web_view_new();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), url);
  if (related == 0) {
    gtk_container_add(GTK_CONTAINER(window), web_view);
  } else {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_box_pack_start(GTK_BOX(box), web_view, TRUE, TRUE, 0);
    for (long i = 1; i <= related; ++i) {
      GtkWidget* tab = webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(web_view));
      gtk_widget_set_no_show_all(tab, TRUE);
      gtk_box_pack_start(GTK_BOX(box), tab, TRUE, TRUE, 0);
      const std::string address = std::string(url) + "tab/" + std::to_string(i);
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(tab), address.c_str());
    }
  }

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
