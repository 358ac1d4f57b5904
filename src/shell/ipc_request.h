// One command call from a page, as the IPC bridge (shell/ipc_bridge.h) hands
// it to the application's command handler, and the channel that answers the
// page's promise.
//
//   builder.invoke_handler([](AppHandle app, IpcRequest& request) {
//     if (request.command != "ping") return false;  // "command ping not found"
//     request.reply.resolve("pong");
//     return true;
//   });
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace telvo::shell {

// Settles the calling page's promise. Copies share one call; the first
// answer wins and later ones are ignored. Callable from any thread: an answer
// given off the main thread is posted to it. When the last copy goes without
// an answer the call is rejected, so a page never waits forever.
class IpcReply {
 public:
  struct State;  // the bridge's side of the call (shell/ipc_bridge.cc)
  explicit IpcReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The promise resolves with the value.
  void resolve(const nlohmann::json& value) const;
  // The promise is rejected with the text.
  void reject(std::string_view text) const;

 private:
  std::shared_ptr<State> state_;
};

struct IpcRequest {
  // Exactly as the page sent it; the caller's grant for it has been checked.
  std::string command;
  // The page's argument object (null when it sent none that JSON can carry).
  nlohmann::json args;
  // The label of the calling web view.
  std::string label;
  IpcReply reply;
};

// The text a call is rejected with when no answer was given.
inline constexpr std::string_view kIpcUnanswered = "command ended without an answer";

}  // namespace telvo::shell
