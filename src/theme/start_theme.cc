/*
 * Picks the theme the shell starts with and supplies its inputs: the theme cached in the
 * configuration folder, and a theme built from the desktop accent colour that gsettings prints.
 * run_command_stdout is the real CommandRunner, and desktop_accent_theme takes the runner as a
 * parameter so the command can be replaced. choose_start_theme takes the desktop lookup as a
 * function, so the lookup is only called when there is no cached theme. The choice itself logs
 * nothing; log_start_theme reports the chosen theme's source and scheme as a separate step.
 */
#include "theme/start_theme.h"

#include <glib.h>

#include <string_view>

#include "log/log.h"
#include "log/utf8.h"
#include "shell/core/glib_ptr.h"
#include "theme/theme_cache.h"

namespace telvo::theme {
namespace {

// Strips every leading and trailing copy of c, not just one, so ''blue'' with a single quote gives
// blue.
std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> run_command_stdout(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<gchar*> args;
  args.reserve(argv.size() + 1);
  // g_spawn_sync wants a null-terminated vector of non-const strings; these pointers borrow argv's
  // storage, which stays unchanged for the whole call.
  for (const std::string& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);

  gchar* out = nullptr;
  gint wait_status = 0;
  shell::ErrorPtr error;
  // The output pipe is made close-on-exec. Without it, a program that another
  // thread starts meanwhile (the web engine starts its network process while
  // this runs) inherits the pipe's write end and keeps it open for its whole
  // life, and the read below never reaches the end of the output.
  const gboolean spawned =
      g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                            G_SPAWN_CLOEXEC_PIPES),
                   nullptr, nullptr, &out, nullptr, &wait_status, error.out());
  // Ownership is taken before the success checks so that out is freed on every return path below.
  const shell::GCharPtr output(out);
  if (!spawned) return std::nullopt;
  // A non-zero exit status or a death by signal counts as failure, so the output of a failed
  // command is never returned.
  if (!g_spawn_check_wait_status(wait_status, error.out())) return std::nullopt;
  return output.str();
}

std::optional<Theme> desktop_accent_theme(const CommandRunner& run) {
  const std::optional<std::string> output =
      run({"gsettings", "get", "org.gnome.desktop.interface", "accent-color"});
  if (!output || !log::is_valid_utf8(*output)) return std::nullopt;
  // Output such as 'blue' followed by a line end becomes blue: white space goes first, then single
  // quotes, then double quotes.
  const std::string_view name = trim_char(trim_char(trim_white_space(*output), '\''), '"');
  const DesktopAccent* desktop_accent = find_desktop_accent(name);
  if (!desktop_accent) return std::nullopt;
  const std::optional<PackedColor> accent = parse_color_over(desktop_accent->accent, kBlack);
  if (!accent) return std::nullopt;
  // Only source, accent and accent_text change; the Dark scheme and every other field come from
  // the built-in dark theme.
  Theme theme = fallback_theme(ThemeScheme::Dark);
  theme.source = ThemeSource::Os;
  theme.accent = color_text(*accent);
  theme.accent_text = readable_text_color(*accent);
  return theme;
}

Theme choose_start_theme(std::optional<Theme> cached,
                         const std::function<std::optional<Theme>()>& desktop) {
  // A cached theme wins even when the desktop accent differs, and desktop is then never called.
  if (cached) return *std::move(cached);
  if (std::optional<Theme> accent = desktop()) return *std::move(accent);
  return fallback_theme(ThemeScheme::Dark);
}

std::optional<Theme> start_theme_cache(const std::optional<std::filesystem::path>& config_dir) {
  // With an empty path, dir / file name would be a bare relative name resolved against the working
  // directory, so an empty path counts as no folder.
  if (!config_dir || config_dir->empty()) return std::nullopt;
  return read_theme_cache(*config_dir);
}

void log_start_theme(const Theme& theme) {
  TELVO_DEBUG(log::kTargetRoot, "başlangıç teması",
              {"source", theme_source_variant_name(theme.source)},
              {"scheme", theme_scheme_variant_name(theme.scheme)});
}

}  // namespace telvo::theme
