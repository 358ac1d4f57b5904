// One command call as the dispatcher receives it from the IPC bridge, and the
// channel that answers the calling page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/application.h"

namespace telvo::commands {

// A failure that reaches the page: the text the page's promise is rejected
// with.
struct CommandError {
  std::string text;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// What a command answers: its JSON value (null for commands without one), or
// an error text.
using CommandResult = std::variant<nlohmann::json, CommandError>;

// Answers the page exactly once. A second answer is ignored; a reply that is
// destroyed without an answer rejects the call, so that the page's promise
// never hangs. Move-only; a moved-from reply owes nothing. Use it from one
// thread at a time.
class Reply {
 public:
  // Takes the answer: resolved with the value, or rejected with the error
  // text as a JSON string. Called on the thread that answers (a task
  // worker for the task commands), at most once.
  using Sink = std::function<void(bool resolved, nlohmann::json payload)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(nlohmann::json value);
  void reject(std::string_view text);
  void settle(CommandResult result);

  // True until the call has been answered.
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void deliver(bool resolved, nlohmann::json payload) noexcept;

  Sink sink_;
};

// The text a call is rejected with when its reply is dropped unanswered.
inline constexpr std::string_view kUnansweredReplyError = "command ended without an answer";

struct IpcCall {
  // Compared byte for byte with the registered names.
  std::string command;
  // The page's argument object; a command reads only its own keys.
  nlohmann::json args;
  // The calling web view's label ("bar", "crm", "tab-3", ...).
  std::string caller;
  shell::AppHandle app;
  Reply reply;
};

}  // namespace telvo::commands
