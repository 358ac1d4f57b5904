/*
 * Gives each call one shared state, so every copy of a reply settles the same promise: an atomic
 * flag lets only the first answer through, and the destructor rejects unanswered calls.
 */
#include <atomic>
#include <exception>
#include <utility>

#include "log/log.h"
#include "shell/ipc/ipc_request.h"

namespace telvo::shell {

struct IpcReply::State {
  explicit State(Deliver deliver_to) : deliver(std::move(deliver_to)) {}
  // The last copy going without an answer rejects here; after any answer the flag makes this a
  // no-op.
  ~State() { answer(false, std::string(kIpcUnanswered)); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Only the first answer goes out; nothing thrown leaves.
  void answer(bool resolved, std::string text) noexcept {
    // exchange returns the old value, so of racing threads exactly one delivers.
    if (settled.exchange(true)) return;
    try {
      deliver(resolved, std::move(text));
    } catch (const std::exception& error) {
      TELVO_ERROR(log::kTargetCommands, "komut yanıtı iletilemedi", {"error", error.what()});
    } catch (...) {
      TELVO_ERROR(log::kTargetCommands, "komut yanıtı iletilemedi");
    }
  }

  Deliver deliver;
  std::atomic<bool> settled{false};
};

IpcReply::IpcReply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void IpcReply::resolve(const nlohmann::ordered_json& value) const {
  // A moved-from reply has no state and answers nothing.
  if (!state_) return;
  // Invalid UTF-8 in strings is replaced instead of making dump throw.
  state_->answer(true,
                 value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void IpcReply::reject(std::string_view text) const {
  if (state_) state_->answer(false, std::string(text));
}

void IpcReply::settle(const Result<nlohmann::ordered_json>& result) const {
  if (result) {
    resolve(*result);
  } else {
    reject(result.error());
  }
}

bool IpcReply::pending() const { return state_ && !state_->settled.load(); }

}  // namespace telvo::shell
