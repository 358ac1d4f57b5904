#include "commands/dispatcher.h"

#include <exception>
#include <memory>

#include "common/fatal.h"
#include "log/log.h"

namespace telvo::commands {
namespace {

// Runs the body and answers the call with its result. No exception leaves:
// a body that throws is answered with an error text.
void run_command(const CommandEntry& entry, IpcCall& call) noexcept {
  const auto failed = [&](std::string_view error) {
    TELVO_ERROR(log::kTargetCommands, "komut hata ile sonlandı", {"command", entry.name},
                {"error", error});
    call.reply.reject("command `" + entry.name + "` failed");
  };
  try {
    const CommandResult result = entry.handler(call);
    // A body that took the reply answers it itself.
    if (call.reply.pending()) call.reply.settle(result);
  } catch (const std::exception& error) {
    failed(error.what());
  } catch (...) {
    failed("unknown exception");
  }
}

}  // namespace

CommandTable& CommandTable::add(std::string name, CommandKind kind, CommandHandler handler) {
  if (entries_.contains(name)) abort_with_message("command " + name + " registered twice");
  CommandEntry entry{name, kind, std::move(handler)};
  entries_.emplace(std::move(name), std::move(entry));
  return *this;
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

bool Dispatcher::invoke_handler(IpcCall&& call) noexcept {
  const CommandEntry* entry = table_.find(call.command);
  if (!entry) return false;

  if (entry->kind == CommandKind::MainThread) {
    IpcCall taken = std::move(call);
    run_command(*entry, taken);
    return true;
  }

  // The whole call, reply included, moves into the task, which also gets its
  // own copy of the entry; nothing here keeps a handle on either.
  try {
    auto taken = std::make_shared<IpcCall>(std::move(call));
    pool_.post([entry = *entry, taken] { run_command(entry, *taken); });
  } catch (const std::exception& error) {
    // Out of memory while queueing. A call that already moved into the task
    // is rejected as its reply is dropped unanswered.
    TELVO_ERROR(log::kTargetCommands, "komut görevi başlatılamadı", {"command", entry->name},
                {"error", error.what()});
    call.reply.reject("command `" + entry->name + "` could not be started");
  }
  return true;
}

}  // namespace telvo::commands
