#include "main/command_wiring.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "bar/bar_boot.h"
#include "commands/ipc_call.h"
#include "commands/task_pool.h"
#include "tabs/navigation_commands.h"
#include "tabs/tab_commands.h"
#include "theme/theme_commands.h"
#include "window/offline_commands.h"
#include "window/window_commands.h"

namespace telvo {

commands::CommandTable build_command_table() {
  commands::CommandTable table;
  bar::register_bar_commands(table);
  tabs::register_navigation_commands(table);
  tabs::register_tab_commands(table);
  theme::register_theme_commands(table);
  window::register_offline_commands(table);
  window::register_window_commands(table);
  return table;
}

shell::InvokeHandler command_invoke_handler(commands::CommandTable table) {
  auto dispatcher =
      std::make_shared<commands::Dispatcher>(std::move(table), commands::command_task_pool());
  return [dispatcher](shell::AppHandle app, shell::IpcRequest& request) {
    // A call the dispatcher does not take is dropped unanswered; its reply
    // must not then reject the page with "no answer" before the shell
    // rejects it as not found.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    commands::Reply reply([page = request.reply, dropped](bool resolved, nlohmann::json payload) {
      if (dropped->load()) return;
      if (resolved) {
        page.resolve(payload);
      } else {
        page.reject(payload.is_string() ? payload.get<std::string>() : payload.dump());
      }
    });
    commands::IpcCall call{request.command, std::move(request.args), request.label, std::move(app),
                           std::move(reply)};
    if (dispatcher->invoke_handler(std::move(call))) return true;
    dropped->store(true);
    return false;
  };
}

}  // namespace telvo
