#include "main/setup_app.h"

#include "log/log.h"

namespace telvo {

std::optional<std::string> setup_app(shell::AppHandle app, config::LaunchConfig config) {
  // 1. The configuration folder.
  config.config_dir = app.app_config_dir();

  // 2. Test mode keeps its settings and web data apart.
  if (config.test) {
    if (config.config_dir) config.config_dir = *config.config_dir / "test";
    if (auto data_dir = app.app_data_dir()) config.web_data_dir = *data_dir / "test-webview";
    TELVO_INFO(log::kTargetRoot, "test sürümü: tepsi yok, ayarlar ve web verisi ayrı");
  }
  return std::nullopt;
}

}  // namespace telvo
