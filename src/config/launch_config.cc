/*
 * Turns the process arguments and environment into a LaunchConfig. Arguments are first made valid
 * UTF-8. The CRM address is then taken from "--url", else TELVO_URL, else the built-in default for
 * the mode, and the tray flag is read. The built-in defaults have no fallback behind them, so
 * either one failing to parse aborts the process.
 */
#include "config/launch_config.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "build_settings.h"
#include "log/log.h"
#include "shell/core/glib_ptr.h"

namespace telvo::config {
namespace {

constexpr std::string_view kUrlPrefix = "--url=";

// The flush ensures the message is written before abort ends the process, since abort skips the
// usual exit cleanup.
[[noreturn]] void die(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

std::optional<std::string> find_url_argument(const std::vector<std::string>& args,
                                             std::size_t first) {
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with(kUrlPrefix)) return arg.substr(kUrlPrefix.size());
    if (arg == "--url") {
      // The value after "--url" is taken as it stands, even when it begins with "--".
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool has_argument(const std::vector<std::string>& args, const std::string& option) {
  for (const std::string& arg : args) {
    if (arg == option) return true;
  }
  return false;
}

url::Url production_default_url() {
  auto parsed = url::Url::parse(build::kProductionCrmUrl);
  // The production default is the last resort of every start.
  if (!parsed) die("varsayılan adres geçerli");
  return *parsed;
}

url::Url test_default_url() {
  auto parsed = url::Url::parse(build::kTestCrmUrl);
  if (!parsed) die("test varsayılan adresi geçerli");
  return *parsed;
}

url::Url resolve_crm_url(const std::vector<std::string>& args,
                         const std::optional<std::string>& telvo_url_env, bool test) {
  // The scan starts at index 1 to skip the program path. An argument wins over the environment
  // variable.
  std::optional<std::string> candidate = find_url_argument(args, 1);
  if (!candidate) candidate = telvo_url_env;
  if (!candidate) return test ? test_default_url() : production_default_url();

  auto parsed = url::Url::parse(*candidate);
  if (parsed) return std::move(*parsed);

  TELVO_ERROR(log::kTargetConfig, "geçersiz CRM adresi, varsayılana dönülüyor", {"url", *candidate},
              {"error", parsed.error()});
  return production_default_url();
}

std::vector<std::string> arguments_as_text(int argc, char** argv) {
  std::vector<std::string> args;
  // A negative argc reserves nothing instead of converting to a huge size.
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (g_utf8_validate(arg, -1, nullptr)) {
      args.emplace_back(arg);
    } else {
      // Invalid bytes become U+FFFD. The GCharPtr holds the newly allocated string from
      // g_utf8_make_valid while it is copied out.
      shell::GCharPtr valid(g_utf8_make_valid(arg, -1));
      args.push_back(valid.str());
    }
  }
  return args;
}

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 is treated as unset, so resolution moves on to the default
  // rather than parsing damaged text.
  if (!value || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

LaunchConfig read_launch_config(const std::vector<std::string>& args, bool test) {
  url::Url crm_url = resolve_crm_url(args, utf8_env("TELVO_URL"), test);
  // Only the address, the tray flag and the mode are set here; both directories are left empty.
  return LaunchConfig{
      .crm_url = std::move(crm_url),
      .config_dir = std::nullopt,
      .web_data_dir = std::nullopt,
      .start_in_tray = has_argument(args, "--tepside-basla"),
      .test = test,
  };
}

}  // namespace telvo::config
