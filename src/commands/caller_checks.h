// The caller checks of the commands. A command applies its check after it
// has taken its arguments; each check looks only at the calling web view's
// label and gives nothing when the caller passes, else the error to answer
// with:
//
//   if (auto refused = require_bar_caller(call.caller)) return *refused;
#pragma once

#include <optional>
#include <string_view>

#include "commands/ipc_call.h"

namespace telvo::commands {

// Exactly "bar". A refusal is logged as a warning with the caller's label.
std::optional<CommandError> require_bar_caller(std::string_view caller);

// Exactly "crm"; refused with the command's own text.
std::optional<CommandError> require_crm_caller(std::string_view caller,
                                               std::string_view error_text);

// "crm", "chat", "mail" or a "tab-" label; refused with the command's own
// text.
std::optional<CommandError> require_content_tab_caller(std::string_view caller,
                                                       std::string_view error_text);

// A content tab as above, or "bar".
std::optional<CommandError> require_content_or_bar_caller(std::string_view caller);

// Exactly "chat" or "mail".
std::optional<CommandError> require_chat_or_mail_caller(std::string_view caller);

}  // namespace telvo::commands
