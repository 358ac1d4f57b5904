#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/launch_config.h"
#include "config/test_flag.h"
#include "log/log.h"
#include "log/log_setup.h"
#include "log/redact_url.h"
#include "main/command_wiring.h"
#include "main/second_instance.h"
#include "main/setup_app.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "tray/tray_icon.h"

namespace telvo {
namespace {

// Bits 0 to 5: every kind of window state that the facility keeps.
constexpr std::uint32_t kWindowStateFlags = 63;

}  // namespace

int run_main(int argc, char** argv) {
  // 1. Logging comes first: nothing may be logged before it.
  log::install_logging(config::has_test_flag());

  // 2.-5. Launch options.
  const std::vector<std::string> args = config::arguments_as_text(argc, argv);
  const bool test = config::has_test_flag();
  config::LaunchConfig launch = config::read_launch_config(args, test);

  // 6. The start event.
  TELVO_INFO(log::kTargetRoot, "Telvo Desktop başlıyor", {"url", log::redact_url(launch.crm_url)},
             {"test", launch.test});

  // 7. Facilities and hooks, in this order.
  shell::Builder builder;
  if (!test) builder.single_instance(on_second_instance);
  builder.window_state(kWindowStateFileName, kWindowStateFlags);
  builder.updater();
  builder.autostart({"--tepside-basla"});
  builder.invoke_handler(command_invoke_handler(build_command_table()));
  builder.setup([launch = std::move(launch)](shell::AppHandle app) mutable {
    return setup_app(std::move(app), std::move(launch));
  });

  // 8. The application context, on its own thread.
  manifest::AppContext context =
      manifest::build_context_on_own_thread(manifest::embedded_asset_table());

  // 9. The application; a second start hands over and exits in here.
  auto built = builder.build(std::move(context), argc, argv);
  if (!built) {
    std::fprintf(stderr, "Uygulama başlatılamadı: %s\n", built.error().c_str());
    return EXIT_FAILURE;
  }
  shell::AppHandle app = std::move(*built);

  // 10. The event loop; set-up runs at its first ready event, then the tray
  // is built.
  return shell::run(std::move(app), [test](shell::AppHandle app, const shell::RunEvent& event) {
    tray::on_run_event(test, app, event);
  });
}

}  // namespace telvo
