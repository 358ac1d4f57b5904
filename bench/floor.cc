// The floor of the benchmarks: the least a WebKitGTK program does to show a
// page. One 1280x820 window, one web view in the default web context, the
// address from the command line; nothing else.
//
//   floor [--tabs-on-signal] URL
//
// With --tabs-on-signal (bench/tabs) it takes orders as signals: SIGUSR1
// makes ten hidden web views related to the first one, so that they share
// its web process, each loading URL followed by "tab/1", "tab/2", ... (the
// numbers run on across orders); SIGUSR2 destroys them all. The least that
// extra tabs of the same site can cost, and what WebKit keeps of them once
// they are gone.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTabsPerOrder = 10;

struct Tabs {
  GtkWidget* box = nullptr;
  GtkWidget* first = nullptr;
  std::string url;
  int made = 0;
  std::vector<GtkWidget*> views;
};

gboolean on_open(gpointer data) {
  auto& tabs = *static_cast<Tabs*>(data);
  for (int i = 0; i < kTabsPerOrder; ++i) {
    GtkWidget* tab = webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(tabs.first));
    gtk_box_pack_start(GTK_BOX(tabs.box), tab, TRUE, TRUE, 0);
    const std::string address = tabs.url + "tab/" + std::to_string(++tabs.made);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(tab), address.c_str());
    tabs.views.push_back(tab);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_close(gpointer data) {
  auto& tabs = *static_cast<Tabs*>(data);
  for (GtkWidget* view : tabs.views) gtk_widget_destroy(view);
  tabs.views.clear();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool on_signal = false;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tabs-on-signal") == 0) {
      on_signal = true;
    } else if (!url) {
      url = argv[i];
    } else {
      url = nullptr;
      break;
    }
  }
  if (!url) {
    std::fprintf(stderr, "usage: %s [--tabs-on-signal] URL\n", argv[0]);
    return 2;
  }

  // Every widget belongs to GTK: the toplevel to its list of windows, the
  // box to the window and the web views to the box.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* web_view = webkit_web_view_new();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), url);
  static Tabs tabs;
  if (!on_signal) {
    gtk_container_add(GTK_CONTAINER(window), web_view);
  } else {
    tabs.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    tabs.first = web_view;
    tabs.url = url;
    gtk_container_add(GTK_CONTAINER(window), tabs.box);
    gtk_box_pack_start(GTK_BOX(tabs.box), web_view, TRUE, TRUE, 0);
    g_unix_signal_add(SIGUSR1, on_open, &tabs);
    g_unix_signal_add(SIGUSR2, on_close, &tabs);
  }

  // The related views are packed after this and never shown.
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
