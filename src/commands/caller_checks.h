// The caller checks of the commands. A command applies its check after it
// has taken its arguments; each check looks only at the calling web view's
// label and succeeds when the caller passes, else fails with the error to
// answer with:
//
//   if (auto allowed = require_bar_caller(call.caller); !allowed) return allowed.failure();
#pragma once

#include <string_view>

#include "commands/ipc_call.h"

namespace telvo::commands {

// Exactly "bar". A refusal is logged as a warning with the caller's label.
Result<void> require_bar_caller(std::string_view caller);

// Exactly "crm"; refused with the command's own text.
Result<void> require_crm_caller(std::string_view caller, std::string_view error_text);

// The refusal of the CRM page's own reports (sign-in change, unread count).
inline constexpr std::string_view kOnlyCrmReports = "yalnızca crm webview'ı bildirebilir";

// "crm", "chat", "mail" or a "tab-" label; refused with the command's own
// text.
Result<void> require_content_tab_caller(std::string_view caller, std::string_view error_text);

// A content tab as above, or "bar".
Result<void> require_content_or_bar_caller(std::string_view caller);

// Exactly "chat" or "mail".
Result<void> require_chat_or_mail_caller(std::string_view caller);

}  // namespace telvo::commands
