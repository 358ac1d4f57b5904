// Calling a registered command as the dispatcher does, without the bridge.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "shell/core/application.h"

namespace telvo::testing {

// A reply whose one answer goes to `sink` as the page sees it: the value as
// JSON, or the error text as a JSON string.
inline shell::IpcReply recording_reply(std::function<void(bool, nlohmann::ordered_json)> sink) {
  return shell::IpcReply([sink = std::move(sink)](bool resolved, std::string text) {
    sink(resolved, resolved ? nlohmann::ordered_json::parse(text) : nlohmann::ordered_json(text));
  });
}

// Runs the command's body on this thread, from the web view `caller`, and
// gives the answer the page sees: {"ok": value} or {"error": text}, or
// "not registered".
inline nlohmann::ordered_json call_command(const commands::CommandTable& table,
                                           const shell::AppHandle& app, const std::string& name,
                                           nlohmann::ordered_json args, const std::string& caller) {
  const commands::CommandEntry* entry = table.find(name);
  if (!entry) return "not registered";
  nlohmann::ordered_json answer = "unanswered";
  commands::IpcCall call{
      name, std::move(args), caller, app,
      recording_reply([&](bool resolved, nlohmann::ordered_json payload) {
        answer = nlohmann::ordered_json{{resolved ? "ok" : "error", std::move(payload)}};
      })};
  call.reply.settle(entry->handler(call));
  return answer;
}

}  // namespace telvo::testing
