// The launch options: command line and environment, read once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace telvo::config {

struct LaunchConfig {
  url::Url crm_url;
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> web_data_dir;
  bool start_in_tray = false;
  bool test = false;
};

// The value of the first "--url=<value>" or "--url <value>" among `args`,
// starting the scan at index `first`. "--url" as the last argument gives
// nothing and ends the scan.
std::optional<std::string> find_url_argument(const std::vector<std::string>& args,
                                             std::size_t first);

// Some argument, the program path included, is exactly `option`.
bool has_argument(const std::vector<std::string>& args, const std::string& option);

// Resolves the CRM address: "--url" (arguments after the program path), else
// TELVO_URL (`telvo_url_env`, absent when unset or not UTF-8), else the
// built-in default for the mode. An unparsable candidate logs an ERROR and
// gives the production default, in test mode too.
url::Url resolve_crm_url(const std::vector<std::string>& args,
                         const std::optional<std::string>& telvo_url_env, bool test);

// The built-in addresses of this build, parsed.
url::Url production_default_url();
url::Url test_default_url();

// The process arguments as text; bytes that are not UTF-8 become U+FFFD so
// that such an argument never stops the start-up.
std::vector<std::string> arguments_as_text(int argc, char** argv);

// The environment variable as text; absent when unset or not valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

// Builds the launch options from the process arguments and environment.
LaunchConfig read_launch_config(const std::vector<std::string>& args, bool test);

}  // namespace telvo::config
