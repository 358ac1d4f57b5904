// Calling a registered command as the dispatcher does, without the bridge.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "shell/application.h"

namespace telvo::testing {

// Runs the command's body on this thread, from the web view `caller`, and
// gives the answer the page sees: {"ok": value} or {"error": text}, or
// "not registered".
inline nlohmann::json call_command(const commands::CommandTable& table, const shell::AppHandle& app,
                                   const std::string& name, nlohmann::json args,
                                   const std::string& caller) {
  const commands::CommandEntry* entry = table.find(name);
  if (!entry) return "not registered";
  nlohmann::json answer = "unanswered";
  commands::IpcCall call{name, std::move(args), caller, app,
                         commands::Reply([&](bool resolved, nlohmann::json payload) {
                           answer = nlohmann::json{{resolved ? "ok" : "error", std::move(payload)}};
                         })};
  call.reply.settle(entry->handler(call));
  return answer;
}

}  // namespace telvo::testing
