#include "window/bar_packing.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "log/log.h"
#include "shell/glib_ptr.h"

namespace telvo::window {

double screen_dpr(double resolution) { return resolution > 0 ? resolution / kReferenceDpi : 1.0; }

std::int32_t bar_height_for(double dpr) {
  const double height = std::round(state::kBarHeight * dpr);  // halves away from zero
  if (std::isnan(height)) return 0;
  if (height >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (height <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(height);
}

void pack_bar(GtkBox* box) {
  shell::GListPtr children(gtk_container_get_children(GTK_CONTAINER(box)));
  std::vector<GtkWidget*> webviews;
  for (GList* item = children.get(); item; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0) webviews.push_back(widget);
  }
  if (webviews.empty()) {
    TELVO_WARN(log::kTargetWindow,
               "GtkBox içinde webview bulunamadı, yerleşim varsayılana bırakıldı");
    return;
  }
  GdkScreen* screen = gdk_screen_get_default();
  const double dpr = screen ? screen_dpr(gdk_screen_get_resolution(screen)) : 1.0;
  const std::int32_t height = bar_height_for(dpr);
  GtkWidget* bar = webviews.front();
  gtk_widget_set_size_request(bar, -1, height);
  gtk_box_set_child_packing(box, bar, FALSE, FALSE, 0, GTK_PACK_START);
  TELVO_DEBUG(log::kTargetWindow, "GTK bar paketlemesi uygulandı", {"dpr", dpr}, {"height", height},
              {"webviews", webviews.size()});
}

}  // namespace telvo::window
