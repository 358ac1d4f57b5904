#include "tabs/tab_webview.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "download/download_check.h"
#include "download/download_handler.h"
#include "dropfiles/drop_observer.h"
#include "external/navigation_policy.h"
#include "log/log.h"
#include "manifest/app_context.h"
#include "notify/notification_bridge.h"
#include "shell/core/managed_state.h"
#include "shell/views/webview.h"
#include "shell/views/window_registry.h"
#include "state/app_state.h"
#include "state/changes.h"
#include "state/labels.h"
#include "state/layout.h"
#include "tabs/new_window_bridge.h"
#include "tabs/tab_rules.h"
#include "url/url.h"

namespace telvo::tabs {
namespace {

ExtraTabCounter extra_tab_counter;

std::string default_title(TabKind kind) {
  switch (kind) {
    case TabKind::Main:
      return "Telvo";
    case TabKind::Chat:
      return "Sohbet";
    case TabKind::Mail:
      return "E-posta";
    case TabKind::Extra:
      return "";
  }
  return "";
}

// An extra tab on the CRM's own origin joins the CRM tab's web process, as the
// CRM's popups do: one renderer for the CRM however many tabs show it. A tab
// of any other address keeps a process of its own.
bool shares_crm_process(const TabSpec& spec, const url::Url& crm_url) {
  if (spec.kind != TabKind::Extra || spec.opener) return false;
  const auto url = url::Url::parse(spec.start_url);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return false;
  return external::stays_in_tab(crm_url, *url);
}

// A page that takes its web process down with it as soon as it loads would
// be reloaded for ever: within this time of its last reload a tab is left
// empty.
constexpr std::chrono::seconds kReloadCalm{10};

// The handler of a tab whose web process ended: the page loads again (in a
// new process), and the log names the tab. Every tab the process served gets
// its own call.
shell::WebViewHooks::WebProcessEnded web_process_handler(const shell::AppHandle& app,
                                                         std::string label) {
  auto last_reload = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [app, label = std::move(label), last_reload](WebKitWebView* view,
                                                      shell::WebProcessEnd end) {
    const auto process = shell::webview_web_process(view);
    const long long pid = process ? static_cast<long long>(*process) : -1;
    const auto now = std::chrono::steady_clock::now();
    if (*last_reload && now - **last_reload < kReloadCalm) {
      TELVO_WARN(log::kTargetTabs, "sekmenin web süreci yine sonlandı, sayfa yeniden yüklenmedi",
                 {"id", label}, {"reason", shell::web_process_end_name(end)}, {"web_process", pid});
      return;
    }
    TELVO_WARN(log::kTargetTabs, "sekmenin web süreci sonlandı, sayfa yeniden yükleniyor",
               {"id", label}, {"reason", shell::web_process_end_name(end)}, {"web_process", pid});
    *last_reload = now;
    shell::reload_webview(app, label);
  };
}

// The view's label; an extra tab's number is used up even when creation
// fails.
std::string new_tab_label(TabKind kind) {
  return kind == TabKind::Extra
             ? std::string(labels::kExtraTabPrefix) + std::to_string(next_extra_tab_number())
             : std::string(fixed_tab_label(kind));
}

// The tab's web view: its page script, its place below the bar, and the
// page hooks every tab has.
shell::WebViewSpec tab_view_spec(const shell::AppHandle& app, const state::AppState& state,
                                 TabSpec& spec, const std::string& label) {
  const state::ContentSize size = state::tab_content_size();
  shell::WebViewSpec view;
  view.label = label;
  view.window_label = labels::kMainWindow;
  // A view made for a page's new-window request loads nothing itself: WebKit
  // loads the requested page into it, and a blank request stays blank.
  if (!spec.opener) view.url = spec.start_url;
  view.x = 0.0;
  view.y = state::kBarHeight;
  view.width = size.width;
  view.height = size.height;
  view.initialization_script =
      page_script_for(manifest::embedded_blob("page_bridge"), state.config.crm_url, spec.kind);
  // The CRM's own documents may use the clipboard from script (copy and
  // paste buttons of its own) and print as the tab's page does (a receipt
  // frame of its own); documents of other sites in the tab may not.
  view.own_origin = state.config.crm_url.href();
  // A show-all of the window leaves the tab views' visibility alone.
  view.keep_visibility_on_show_all = true;
  // Only the CRM tab plays sound.
  view.muted = spec.kind != TabKind::Main;
  view.focus = spec.activate;
  // Hidden until activated, so a background tab never flashes up.
  view.visible = spec.activate;
  // Extra tabs are drawn on the CPU. A page once shown on the GPU keeps its
  // compositing buffers for as long as its web process lives, hidden or even
  // closed (about 25 MiB each in the shared CRM process); drawn on the CPU a
  // tab costs a few MiB and gives them back when it closes. The CRM tab,
  // where the day is spent, keeps the GPU. (A page's new window is drawn as
  // its opener is, whatever is asked here.)
  view.gpu_rendering = spec.kind != TabKind::Extra;
  view.data_folder = state.config.web_data_dir;
  if (shares_crm_process(spec, state.config.crm_url)) {
    view.related_label = std::string(labels::kCrm);
  }
  view.related_view = std::move(spec.opener);
  view.hooks.title_changed = [app](WebKitWebView* webview, const std::string& title) {
    on_page_title_changed(app, webview, title);
  };
  if (spec.guard_navigation) {
    // The policy keeps the tab's main frame to the CRM's origin over the web:
    // loads elsewhere are refused before their request leaves.
    view.kept_origin = state.config.crm_url.href();
    // The tab's own copy: later changes elsewhere never move what it guards.
    view.hooks.navigation_policy = [crm_url = state.config.crm_url](
                                       WebKitWebView*, const shell::NavigationRequest& request) {
      return external::navigation_policy_shim(crm_url, request);
    };
  }
  view.hooks.web_process_ended = web_process_handler(app, label);
  view.hooks.download = download::on_tab_download;
  view.hooks.download_allowed = [crm_url = state.config.crm_url](
                                    WebKitWebView*, const shell::DownloadRequest& request) {
    return download::check_tab_download(crm_url, request);
  };
  attach_new_window_bridge(app, view.hooks);
  view.hooks.created = [app, label, kind = spec.kind](WebKitWebView* webview) {
    dropfiles::attach_drop_observer(app, webview);
    // Only the CRM tab shows page notifications; the others refuse theirs
    // from the view's first page on.
    if (kind != TabKind::Main) notify::attach_notification_refusal(webview, label);
  };
  return view;
}

// The title a new tab starts with: the fixed tabs' own, an extra tab's
// given title when it has one.
std::optional<std::string> start_title(TabKind kind, const std::optional<std::string>& given) {
  if (kind != TabKind::Extra) return default_title(kind);
  if (!given) return std::nullopt;
  std::string normalized = normalize_page_title(*given);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

void register_tab(state::AppState& state, const std::string& label,
                  const std::optional<std::string>& title, TabKind kind) {
  std::lock_guard lock(state.tabs_mutex);
  state.tabs.tabs.push_back(Tab{.id = label,
                                .title = title.value_or("Yeni sekme"),
                                .unread = 0,
                                .title_fixed = title.has_value(),
                                .kind = kind});
}

}  // namespace

std::uint32_t next_extra_tab_number() { return extra_tab_counter.next(); }

Result<std::string> create_tab_webview(const shell::AppHandle& app, TabSpec spec) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return fail("uygulama durumu bulunamadı");

  const std::string label = new_tab_label(spec.kind);
  auto made = shell::create_webview(app, tab_view_spec(app, *state, spec, label));
  if (!made) return made.failure();

  register_tab(*state, label, start_title(spec.kind, spec.title), spec.kind);

  if (spec.kind == TabKind::Main) notify::attach_notification_bridge_to(app, label);

  if (spec.activate) {
    activate_tab(app, label);
  } else {
    set_tab_visible(app, label, false);
    state::announce(app, state::Change::Tabs);
  }
  TELVO_DEBUG(log::kTargetTabs, "sekme açıldı", {"id", label}, {"kind", tab_kind_name(spec.kind)});
  return label;
}

void activate_tab(const shell::AppHandle& app, const std::string& id) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return;
  {
    std::lock_guard lock(state->tabs_mutex);
    const auto& list = state->tabs.tabs;
    if (std::none_of(list.begin(), list.end(), [&](const Tab& tab) { return tab.id == id; })) {
      return;
    }
    state->tabs.active = id;
  }
  // The views follow the active tab as it stands when this runs on the main
  // thread: activations queued from several threads may run in another order
  // than they were made, and the last one must leave the newest active tab
  // shown.
  shell::run_on_main(app, [app] { show_active_tab(app); });
}

void show_active_tab(const shell::AppHandle& app) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return;
  std::string active;
  std::vector<std::string> others;
  {
    std::lock_guard lock(state->tabs_mutex);
    active = state->tabs.active;
    for (const Tab& tab : state->tabs.tabs) {
      if (tab.id != active) others.push_back(tab.id);
    }
  }
  // The bar first: showing a view can wait for its web process to draw, and
  // with many tabs in one process that wait would hold the bar back.
  state::announce(app, state::Change::Tabs);
  if (!active.empty()) {
    set_tab_visible(app, active, true);
    shell::focus_webview(app, active);
  }
  for (const std::string& other : others) set_tab_visible(app, other, false);
}

void set_tab_visible(const shell::AppHandle& app, const std::string& id, bool visible) {
  shell::set_webview_visible(app, id, visible);
}

Result<void> set_tab_unread(const shell::AppHandle& app, const std::string& id,
                            std::uint32_t count) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return fail("sekme bulunamadı");
  const std::uint32_t unread = std::min(count, kMaxUnread);
  bool changed = false;
  {
    std::lock_guard lock(state->tabs_mutex);
    auto it = std::find_if(state->tabs.tabs.begin(), state->tabs.tabs.end(),
                           [&](const Tab& tab) { return tab.id == id; });
    if (it == state->tabs.tabs.end()) return fail("sekme bulunamadı");
    changed = it->unread != unread;
    it->unread = unread;
  }
  if (changed) state::announce(app, state::Change::Tabs);
  return {};
}

Result<std::string> active_tab_webview(const shell::AppHandle& app) {
  const Failure missing = fail("etkin sekme bulunamadı");
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return missing;
  std::string active;
  {
    std::lock_guard lock(state->tabs_mutex);
    active = state->tabs.active;
  }
  if (active.empty() || !shell::find_webview(app, active)) return missing;
  return active;
}

void on_page_title_changed(const shell::AppHandle& app, WebKitWebView* view,
                           const std::string& title) {
  auto state = shell::try_state<state::AppState>(app);
  if (!state) return;
  const std::optional<std::string> label = shell::webview_label(view);
  if (!label) return;
  const std::string normalized = normalize_page_title(title);
  {
    std::lock_guard lock(state->tabs_mutex);
    auto it = std::find_if(state->tabs.tabs.begin(), state->tabs.tabs.end(),
                           [&](const Tab& tab) { return tab.id == *label; });
    if (it == state->tabs.tabs.end() || it->title_fixed || normalized.empty() ||
        normalized == it->title) {
      return;
    }
    it->title = normalized;
  }
  state::announce(app, state::Change::Tabs);
}

}  // namespace telvo::tabs
