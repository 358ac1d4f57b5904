// One command call from a page, as the IPC bridge (shell/ipc/ipc_bridge.h) hands
// it to the application's command handler, and the channel that answers the
// page's promise.
//
//   builder.invoke_handler([](AppHandle app, IpcRequest& request) {
//     if (request.command != "ping") return false;  // "command ping not found"
//     request.reply.resolve("pong");
//     return true;
//   });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace telvo::shell {

// Answers the calling page's promise. Copies share one call; the first answer
// wins and later ones are ignored. Callable from any thread. When the last
// copy goes without an answer the call is rejected, so a page never waits
// forever; a moved-from reply owes nothing. The channel behind it is the
// bridge's (shell/ipc/ipc_bridge.cc), or any other that takes one answer.
class IpcReply {
 public:
  // Gets the one answer: resolved with the value as JSON text, or rejected
  // with the error text. Runs on the answering thread; what it throws is
  // contained.
  using Deliver = std::function<void(bool resolved, std::string text)>;

  explicit IpcReply(Deliver deliver);

  // The promise resolves with the value.
  void resolve(const nlohmann::ordered_json& value) const;
  // The promise is rejected with the text.
  void reject(std::string_view text) const;
  // Resolves with the value, or rejects with the failure's text.
  void settle(const Result<nlohmann::ordered_json>& result) const;
  // True while this reply still owes the page its answer.
  bool pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct IpcRequest {
  // Exactly as the page sent it; the caller's grant for it has been checked.
  std::string command;
  // The page's argument object (null when it sent none that JSON can carry),
  // its keys in the page's order.
  nlohmann::ordered_json args;
  // The label of the calling web view.
  std::string label;
  IpcReply reply;
};

// The text a call is rejected with when no answer was given.
inline constexpr std::string_view kIpcUnanswered = "command ended without an answer";

}  // namespace telvo::shell
