/*
 * Reads and writes the theme cache file in a given folder. Reading turns every problem into
 * nothing, so a bad cache only means the start falls back to the next choice. Writing creates the
 * folder, serialises with theme_json and replaces the file, stopping and logging at the first step
 * that fails.
 */
#include "theme/theme_cache.h"

#include <glib.h>

#include "files/whole_file.h"
#include "log/log.h"
#include "log/utf8.h"
#include "shell/core/file_write.h"
#include "shell/core/glib_ptr.h"

namespace telvo::theme {

std::optional<Theme> read_theme_cache(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kThemeCacheFileName;
  const std::optional<std::string> text = files::read_whole_file(path);
  // Text that is not valid UTF-8 is dropped before it is parsed.
  if (!text || !log::is_valid_utf8(*text)) return std::nullopt;
  return parse_theme_json(*text);
}

Result<void> write_theme_cache(const std::filesystem::path& dir, const Theme& theme) {
  if (auto made = shell::create_folder(dir); !made) {
    TELVO_WARN(log::kTargetTheme, "tema önbellek dizini oluşturulamadı", {"error", made.error()});
    return made;
  }
  const auto json = theme_json(theme);
  if (!json) {
    TELVO_WARN(log::kTargetTheme, "tema serileştirilemedi", {"error", json.error()});
    return json.failure();
  }
  if (auto written = shell::replace_file(dir, kThemeCacheFileName, *json); !written) {
    TELVO_WARN(log::kTargetTheme, "tema önbelleği yazılamadı", {"error", written.error()});
    return written;
  }
  return {};
}

}  // namespace telvo::theme
