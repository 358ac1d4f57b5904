/*
 * A Reply answers the page's promise at most once: every path goes through deliver, which clears
 * the sink before calling it, and the destructor rejects a reply that is still pending.
 */
#include "commands/ipc_call.h"

#include <exception>

#include "log/log.h"

namespace telvo::commands {

Reply::~Reply() {
  if (pending()) deliver(false, nlohmann::json(kUnansweredReplyError));
}

void Reply::resolve(nlohmann::json value) {
  if (pending()) deliver(true, std::move(value));
}

void Reply::reject(std::string_view text) {
  if (pending()) deliver(false, nlohmann::json(text));
}

void Reply::settle(CommandResult result) {
  if (auto* error = std::get_if<CommandError>(&result)) {
    reject(error->text);
  } else {
    resolve(std::move(std::get<nlohmann::json>(result)));
  }
}

void Reply::deliver(bool resolved, nlohmann::json payload) noexcept {
  // Taken out first: whatever the sink does, the call is answered once.
  const Sink sink = std::exchange(sink_, nullptr);
  try {
    // An exception from the sink is logged and swallowed, because deliver is noexcept and is also
    // reached from the destructor.
    sink(resolved, std::move(payload));
  } catch (const std::exception& error) {
    TELVO_ERROR(log::kTargetCommands, "komut yanıtı iletilemedi", {"error", error.what()});
  } catch (...) {
    TELVO_ERROR(log::kTargetCommands, "komut yanıtı iletilemedi");
  }
}

}  // namespace telvo::commands
