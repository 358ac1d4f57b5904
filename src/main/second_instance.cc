/*
 * When a later start of the program is blocked, the running instance logs how many arguments that
 * start brought and a redacted form of its URL, then shows the existing main window.
 */
#include "main/second_instance.h"

#include "config/launch_config.h"
#include "log/log.h"
#include "log/redact_url.h"
#include "window/main_window.h"

namespace telvo {

std::string second_start_url_field(const std::vector<std::string>& argv) {
  std::optional<std::string> value = config::find_url_argument(argv, 0);
  if (!value) return "-";
  auto parsed = url::Url::parse(*value);
  // A value that does not parse is logged as "-" as well, so its raw text never reaches the log.
  if (!parsed) return "-";
  return log::redact_url(*parsed);
}

void on_second_instance(shell::AppHandle app, std::vector<std::string> argv, std::string /*cwd*/) {
  TELVO_INFO(log::kTargetRoot, "ikinci kopya engellendi, mevcut pencere öne alınıyor",
             {"args", argv.size()}, {"url", second_start_url_field(argv)});
  window::show_main_window(app);
}

}  // namespace telvo
