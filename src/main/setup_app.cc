#include "main/setup_app.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

#include "auth/keyring.h"
#include "auth/token_file.h"
#include "auth/token_load.h"
#include "bar/bar_listener.h"
#include "common/handoff.h"
#include "files/private_folder.h"
#include "log/log.h"
#include "log/redact_url.h"
#include "main/startup.h"
#include "notify/notification_origins.h"
#include "shell/core/file_write.h"
#include "shell/core/managed_state.h"
#include "shell/views/web_context.h"
#include "shell/views/window.h"
#include "state/app_state.h"
#include "state/labels.h"
#include "state/layout.h"
#include "tabs/tab_colors.h"
#include "tabs/tab_rules.h"
#include "tabs/tab_webview.h"
#include "theme/start_theme.h"
#include "theme/theme_cache.h"
#include "update/update_check.h"
#include "update/update_status.h"
#include "window/bar_packing.h"
#include "window/heartbeat.h"
#include "window/main_window.h"
#include "window/reachability.h"

namespace telvo {
namespace {

// Runs `read` on a helper thread; without a thread to spare, in the caller
// when it takes the result.
template <typename Read>
std::future<std::invoke_result_t<Read>> in_background(Read read) {
  try {
    return std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(read));
  }
}

// Steps 1 and 2: the folders of this run, narrowed to the user alone.
void settle_folders(const shell::AppHandle& app, config::LaunchConfig& config) {
  // 1. The configuration folder.
  config.config_dir = app.app_config_dir();

  // 2. Test mode keeps its settings and web data apart.
  if (config.test) {
    if (config.config_dir) config.config_dir = *config.config_dir / "test";
    if (auto data_dir = app.app_data_dir()) config.web_data_dir = *data_dir / "test-webview";
    TELVO_INFO(log::kTargetRoot, "test sürümü: tepsi yok, ayarlar ve web verisi ayrı");
  }
  // The program's folders are the user's alone: one that an older version
  // left open to others is narrowed here. Missing ones are made 0700 by
  // whatever writes there first.
  for (const auto& dir : {app.app_config_dir(), config.config_dir, app.app_data_dir()}) {
    if (dir) files::narrow_private_folder(*dir);
  }
}

// A write of a settings file that the program did not live to finish leaves
// its temporary file beside the file (shell/core/file_write.h); the next start
// removes it once it has stayed unchanged for a minute, so that a write still
// running in another instance keeps its file. Only the names of the program's
// own files are looked at.
void remove_left_behind_files(const shell::AppHandle& app, const config::LaunchConfig& config,
                              const std::string& account) {
  const std::filesystem::path token_file = auth::token_file_path(account);
  const std::vector<std::string> written = {
      std::string(theme::kThemeCacheFileName), std::string(tabs::kTabColorsFileName),
      update::kHighWaterMarkFile, kWindowStateFileName, token_file.filename().string()};
  std::vector<std::filesystem::path> folders;
  for (const auto& dir : {app.app_config_dir(), config.config_dir,
                          std::optional<std::filesystem::path>(token_file.parent_path())}) {
    if (dir && std::find(folders.begin(), folders.end(), *dir) == folders.end()) {
      folders.push_back(*dir);
    }
  }
  const auto now = std::chrono::system_clock::now();
  for (const auto& folder : folders) {
    for (const auto& removed : shell::remove_stale_temp_files(folder, written, now)) {
      TELVO_INFO(log::kTargetRoot, "yarım kalmış geçici dosya silindi", {"path", removed.string()});
    }
  }
}

// How long set-up waits for the desktop's accent colour once the web engine's
// context is built. The colour is cosmetic: past this the built-in theme is
// used, and a gsettings that never answers cannot keep the window from
// showing.
constexpr std::chrono::milliseconds kDesktopAccentWait{2000};

// What steps 3, 6 and 11 read from other programs and the network, started
// together before the web engine's context is built.
struct SlowReads {
  std::optional<theme::Theme> cached_theme;
  Handoff<std::optional<theme::Theme>> desktop_theme;
  std::future<window::ProbeResult> probe;
  auth::TokenRead token;
};

// Two steps wait on another program or the network: the desktop's accent
// colour (gsettings, step 3, only without a theme cache) and the reachability
// probe (step 11). They run on helper threads from here, while this thread
// builds the web engine's context, which takes the longest of the start (it
// launches the network process), and reads the keyring. Neither logs: each
// step takes its result, and logs it, in its turn. The keyring read stays on
// this thread, as it creates GLib objects: a helper thread that registers a
// GLib type while this one runs WebKit's class set-up can deadlock GLib's
// type system.
SlowReads start_slow_reads(const shell::AppHandle& app, const config::LaunchConfig& config,
                           const std::string& account) {
  SlowReads reads;
  // The cache is a small local file, read here so that a loaded machine never
  // costs the user the colours the CRM had last time.
  reads.cached_theme = theme::start_theme_cache(config.config_dir);
  if (!reads.cached_theme) {
    reads.desktop_theme = Handoff<std::optional<theme::Theme>>::start(
        [] { return theme::desktop_accent_theme(theme::run_command_stdout); });
  }
  reads.probe = in_background([url = config.crm_url] { return window::probe_crm(url); });
  // The keyring daemon, when the bus has to start it, comes up meanwhile too.
  const auto session_bus = auth::start_keyring_service();
  shell::web_context_for(app, config.web_data_dir);
  reads.token = auth::read_stored_token(account);
  return reads;
}

// Step 3: the cached theme, else the desktop's accent colour when it comes
// in time, else the dark built-in theme.
theme::Theme start_theme_of(SlowReads& reads) {
  return theme::choose_start_theme(std::move(reads.cached_theme), [&] {
    const auto desktop = reads.desktop_theme.wait_for(kDesktopAccentWait);
    if (!desktop) {
      TELVO_WARN(log::kTargetTheme,
                 "masaüstü vurgu rengi zamanında okunamadı, yerleşik tema kullanılıyor",
                 {"waited_ms", static_cast<long long>(kDesktopAccentWait.count())});
    }
    return desktop.value_or(std::nullopt);
  });
}

// Steps 3 to 7: the start theme, the version, the stored token and AppState.
std::shared_ptr<state::AppState> register_app_state(const shell::AppHandle& app,
                                                    const config::LaunchConfig& config,
                                                    const std::string& account, SlowReads& reads) {
  // 3. The start theme: cached, else the desktop's accent, else built in.
  theme::Theme start_theme = start_theme_of(reads);
  theme::log_start_theme(start_theme);

  // 4. The running version, for the update status.
  const std::string version = app.context().version();

  // 6. The stored device token.
  auth::LoadedToken token = auth::settle_stored_token(account, std::move(reads.token));

  // 5. and 7. AppState, with a copy of the completed launch options.
  auto state =
      std::make_shared<state::AppState>(config, account, token.state, std::move(token.token),
                                        std::move(start_theme), update::new_update_status(version));
  shell::manage(app, state);
  return state;
}

// Steps 8 and 9: the hidden main window, and the size every new tab gets
// below the bar. Gives the window's logical width.
Result<double> build_main_window(const shell::AppHandle& app, bool test) {
  // 8. The main window, hidden until set-up is done.
  if (auto made = window::create_main_window(app, test); !made) return made.failure();

  // 9. Every new tab gets the window's size below the bar.
  auto scale = shell::window_scale_factor(app, labels::kMainWindow);
  if (!scale) return scale.failure();
  auto inner = shell::window_inner_size_physical(app, labels::kMainWindow);
  if (!inner) return inner.failure();
  const double factor = (*scale);
  const double logical_width = (*inner).width / factor;
  const double logical_height = (*inner).height / factor;
  state::set_tab_content_size(
      {std::max(logical_width, 1.0), std::max(logical_height - state::kBarHeight, 1.0)});
  return logical_width;
}

// Step 11: whether the tabs load the CRM or the offline page.
bool settle_reachability(const config::LaunchConfig& config, SlowReads& reads) {
  const bool reachable = window::settle_probe(config.crm_url, reads.probe.get());
  if (!reachable) {
    TELVO_WARN(log::kTargetWindow, "CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor",
               {"url", log::redact_url(config.crm_url)});
  }
  return reachable;
}

// Step 12: the tab colours chosen in an earlier run.
void restore_tab_colors(const config::LaunchConfig& config, state::AppState& state) {
  if (!config.config_dir) return;
  auto colors = tabs::read_tab_colors(*config.config_dir);
  std::lock_guard lock(state.tabs_mutex);
  state.tabs.tab_colors = std::move(colors);
}

// Steps 13 and 14: test mode's chat and mail tabs, hidden, then the CRM tab,
// active.
Result<void> open_start_tabs(const shell::AppHandle& app, const config::LaunchConfig& config,
                             bool reachable) {
  const std::string offline_page = "offline.html";
  const auto open = [&](tabs::TabKind kind, const std::string& url, bool activate) -> Result<void> {
    tabs::TabSpec spec{.start_url = reachable ? url : offline_page,
                       .title = std::nullopt,
                       .opener = {},
                       .activate = activate,
                       .guard_navigation = true,
                       .kind = kind};
    auto made = tabs::create_tab_webview(app, std::move(spec));
    if (!made) return made.failure();
    return {};
  };
  if (config.test) {
    for (tabs::TabKind kind : {tabs::TabKind::Chat, tabs::TabKind::Mail}) {
      const auto url = tabs::fixed_tab_url(kind, config.crm_url);
      if (auto made = open(kind, url->href(), false); !made) return made;
    }
  }
  return open(tabs::TabKind::Main, config.crm_url.href(), true);
}

// Step 17: show the window, or stay in the tray.
Result<void> show_or_stay_in_tray(const shell::AppHandle& app, const config::LaunchConfig& config) {
  if (config.start_in_tray) {
    TELVO_INFO(log::kTargetWindow, "otomatik başlatma: pencere açılmadan tepside kalınıyor");
    return {};
  }
  TELVO_INFO(log::kTargetWindow, "pencere gösteriliyor");
  auto shown = shell::window_action(app, labels::kMainWindow, shell::WindowAction::Show);
  if (!shown) return fail("ana pencere bulunamadı");
  return {};
}

}  // namespace

Result<void> setup_app(shell::AppHandle app, config::LaunchConfig config) {
  settle_folders(app, config);

  const std::string account = auth::token_account(config.crm_url);
  remove_left_behind_files(app, config, account);
  SlowReads reads = start_slow_reads(app, config, account);
  // Before the first web view: the CRM's pages may notify from their first
  // load, including when they ask without a click.
  shell::grant_notification_permission(app, notify::crm_notification_origins(config.crm_url));
  auto state = register_app_state(app, config, account, reads);

  auto width = build_main_window(app, config.test);
  if (!width) return width.failure();

  // 10. The bar across the top; from now on it follows the tabs and the theme.
  if (auto added = window::add_bar_webview(app, config, *width); !added) return added;
  bar::listen_for_changes(app);

  const bool reachable = settle_reachability(config, reads);
  restore_tab_colors(config, *state);
  if (auto opened = open_start_tabs(app, config, reachable); !opened) return opened;

  // 15. Outside test mode closing the window only hides it to the tray.
  if (!config.test) window::install_close_to_tray(app);

  // 16. The bar keeps its height; the visible tab takes the rest.
  if (auto box = shell::window_box(app, labels::kMainWindow); !box) return box.failure();
  window::pack_bar(app);

  if (auto shown = show_or_stay_in_tray(app, config); !shown) return shown;

  // 18.
  TELVO_INFO(log::kTargetWindow, "kurulum tamamlandı");

  // 19. The heartbeat, only when asked for.
  if (std::getenv("TELVO_DIAG")) window::start_heartbeat(app);

  // 20. The update thread.
  update::start_update_thread(app);
  return {};
}

}  // namespace telvo
