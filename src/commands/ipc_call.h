// One command call as the dispatcher receives it from the IPC bridge, and
// what a command answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/core/application.h"
#include "shell/ipc/ipc_request.h"

namespace telvo::commands {

// What a command answers: its JSON value (null for commands without one), or
// the failure whose text the page's promise is rejected with.
using CommandResult = Result<nlohmann::ordered_json>;

struct IpcCall {
  // Compared byte for byte with the registered names.
  std::string command;
  // The page's argument object; a command reads only its own keys.
  nlohmann::ordered_json args;
  // The calling web view's label ("bar", "crm", "tab-3", ...).
  std::string caller;
  shell::AppHandle app;
  // The page's promise. The dispatcher answers it with what the body
  // returns, unless the body took the reply (moved it out) to answer later.
  shell::IpcReply reply;
};

}  // namespace telvo::commands
