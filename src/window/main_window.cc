#include "window/main_window.h"

#include "shell/core/managed_state.h"
#include "shell/views/app_scheme.h"
#include "shell/views/webview.h"
#include "shell/views/window.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "tray/hide_to_tray.h"
#include "window/bar_packing.h"

namespace telvo::window {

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
  // Once the main window is gone (a close in test mode) the program ends.
  return shell::on_window_destroyed(app, labels::kMainWindow, [app] { app.exit(0); });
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
  // A missing window has nothing to close.
  static_cast<void>(shell::on_window_close_request(app, labels::kMainWindow, [app] {
    auto state = shell::try_state<state::AppState>(app);
    if (!state || state->quitting.load()) return false;  // let the window close
    tray::hide_to_tray(app);
    return true;
  }));
}

}  // namespace telvo::window
