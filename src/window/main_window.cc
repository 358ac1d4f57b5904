#include "window/main_window.h"

#include "shell/app_scheme.h"
#include "shell/managed_state.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "shell/window_registry.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tray/hide_to_tray.h"
#include "window/bar_packing.h"

namespace telvo::window {
namespace {

// The close-request handler keeps its own application handle, released with
// the window.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  const auto& app = *static_cast<shell::AppHandle*>(data);
  auto state = shell::try_state<state::AppState>(app);
  if (!state || state->quitting.load()) return FALSE;  // let the window close
  tray::hide_to_tray(app);
  return TRUE;
}

void release_handle(gpointer data, GClosure*) { delete static_cast<shell::AppHandle*>(data); }

// Once the main window is gone (a close in test mode) the program ends.
void on_main_destroyed(GtkWidget*, gpointer data) { static_cast<shell::AppHandle*>(data)->exit(0); }

}  // namespace

Result<void> create_main_window(const shell::AppHandle& app, bool test) {
  shell::WindowSpec spec;
  spec.label = labels::kMainWindow;
  spec.title = test ? "Telvo (Test)" : "Telvo";
  spec.width = 1280;
  spec.height = 820;
  spec.min_width = 900;
  spec.min_height = 600;
  spec.resizable = true;
  spec.visible = false;
  spec.decorations = false;
  auto made = shell::create_window(app, spec);
  if (!made) return made.failure();
  g_signal_connect_data(*made, "destroy", G_CALLBACK(on_main_destroyed), new shell::AppHandle(app),
                        release_handle, GConnectFlags{});
  return {};
}

Result<void> add_bar_webview(const shell::AppHandle& app, const config::LaunchConfig& config,
                             double width) {
  shell::WebViewSpec spec;
  spec.label = labels::kBar;
  spec.window_label = labels::kMainWindow;
  spec.url = "bar.html";
  spec.x = 0.0;
  spec.y = 0.0;
  spec.width = width;
  spec.height = state::kBarHeight;
  spec.data_folder = config.web_data_dir;
  // A strip of text and buttons needs no GPU: its web process, started next
  // to the CRM tab's, then comes up lighter (about 50 MiB) and sooner, and
  // leaves more of the start to the CRM page.
  spec.gpu_rendering = false;
  // The bar shows its own page and nothing else: no navigation away from it
  // (a dragged link, a page's script), and nothing can be dropped on it.
  spec.accept_drops = false;
  // A title bar has no browser menu; the page keeps its own right-click
  // (the colour strip of the chat and mail tabs).
  spec.context_menu = false;
  spec.hooks.navigation_policy = [bar_url = shell::app_page_url("bar.html")](
                                     WebKitWebView*, const shell::NavigationRequest& request) {
    return request.url == bar_url;
  };
  auto made = shell::create_webview(app, std::move(spec));
  if (!made) return made.failure();
  return {};
}

void show_main_window(const shell::AppHandle& app) {
  // Failures are ignored: a start that cannot raise the window changes nothing.
  shell::run_on_main(app, [app] {
    static_cast<void>(shell::window_action(app, labels::kMainWindow, shell::WindowAction::Raise));
  });
}

void install_close_to_tray(const shell::AppHandle& app) {
  GtkWindow* window = shell::find_window(app, labels::kMainWindow);
  if (!window) return;
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event),
                        new shell::AppHandle(app), release_handle, GConnectFlags{});
}

}  // namespace telvo::window
