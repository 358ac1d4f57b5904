#include "theme/theme_cache.h"

#include <glib.h>

#include "log/log.h"
#include "log/utf8.h"
#include "shell/core/file_write.h"
#include "shell/core/glib_ptr.h"

namespace telvo::theme {

std::optional<Theme> read_theme_cache(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kThemeCacheFileName;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  const shell::GCharPtr owned(contents);
  const std::string_view text(contents, length);
  if (!log::is_valid_utf8(text)) return std::nullopt;
  return parse_theme_json(text);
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
