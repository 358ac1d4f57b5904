// Tab web views: one child web view of the main window per tab, stacked
// below the bar, of which the active one is visible.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/result.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "tabs/tab_state.h"

namespace telvo::tabs {

struct TabSpec {
  // An absolute URL, or an app page path ("offline.html").
  std::string start_url;
  std::optional<std::string> title;
  // The view that asked for a new window; the new view is related to it.
  shell::GObjectPtr<WebKitWebView> opener;
  bool activate = true;
  bool guard_navigation = true;
  TabKind kind = TabKind::Extra;
};

// Builds, places and registers one tab; the tab's id (its label) or the
// shell's error. Callable from any thread.
Result<std::string> create_tab_webview(const shell::AppHandle& app, TabSpec spec);

// Makes the tab the active one: shows and focuses its view, hides the others
// and refreshes the bar. Nothing happens for an unknown id.
void activate_tab(const shell::AppHandle& app, const std::string& id);

// Shows and focuses the active tab's view, hides the others and refreshes the
// bar, from the tab state as it stands. Main thread.
void show_active_tab(const shell::AppHandle& app);

// Shows or hides a tab's web view.
void set_tab_visible(const shell::AppHandle& app, const std::string& id, bool visible);

// Stores min(count, 9999) as the tab's unread count; refreshes the bar only
// when it changed. Error "sekme bulunamadı" for an unknown id.
Result<void> set_tab_unread(const shell::AppHandle& app, const std::string& id,
                            std::uint32_t count);

// The active tab's label, or "etkin sekme bulunamadı". Main thread.
Result<std::string> active_tab_webview(const shell::AppHandle& app);

// The document-title handler of every tab.
void on_page_title_changed(const shell::AppHandle& app, WebKitWebView* view,
                           const std::string& title);

// The shared extra-tab counter of this process.
std::uint32_t next_extra_tab_number();

}  // namespace telvo::tabs
