// The command dispatcher: the single entry through which the bar page, the
// offline page and the CRM pages' script reach the shell. The IPC bridge has
// checked the caller's grant already; the dispatcher picks the command by
// its exact name and runs its body, in place or as a task.
//
//   CommandTable table;
//   table.add("nav_home", CommandKind::MainThread, nav_home);
//   table.add("tab_close", CommandKind::Task, tab_close);
//   Dispatcher dispatcher(std::move(table), command_task_pool());
//   ... bridge: if (!dispatcher.invoke_handler(std::move(call))) reject "not found"
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/ipc_call.h"
#include "commands/task_pool.h"

namespace telvo::commands {

enum class CommandKind {
  // Runs to completion inside invoke_handler, on the calling (main) thread.
  MainThread,
  // Runs on the command task pool; invoke_handler returns at once.
  Task,
};

// A command's body: takes its arguments (command_args.h), applies its caller
// check (caller_checks.h), does its work and returns the answer, which the
// dispatcher sends. A body that answers later moves the reply out of the
// call; what it returns is then ignored.
using CommandHandler = std::function<CommandResult(IpcCall& call)>;

struct CommandEntry {
  std::string name;
  CommandKind kind;
  CommandHandler handler;
};

// The registered commands, built once at start-up. A command whose body is
// not registered is simply not a command.
class CommandTable {
 public:
  // A name registered twice ends the process (a programming error).
  CommandTable& add(std::string name, CommandKind kind, CommandHandler handler);
  // Whole, byte-for-byte name match.
  const CommandEntry* find(std::string_view name) const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

class Dispatcher {
 public:
  // The pool must outlive the dispatcher.
  Dispatcher(CommandTable table, TaskPool& pool) : table_(std::move(table)), pool_(pool) {}

  // True when the name is a command: the call has then been taken (moved
  // from) and is answered by the command, now or later. False for any other
  // name: the call is left untouched and unanswered, for the bridge to reject
  // with its not-found error. Never throws.
  bool invoke_handler(IpcCall&& call) noexcept;

 private:
  CommandTable table_;
  TaskPool& pool_;
};

}  // namespace telvo::commands
