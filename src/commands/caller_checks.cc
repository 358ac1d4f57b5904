/*
 * Each check compares the calling web view's label against fixed labels and returns an empty
 * success or a Failure holding the refusal text; only the bar check also logs its refusal.
 */
#include "commands/caller_checks.h"

#include <string>

#include "log/log.h"
#include "state/labels.h"

namespace telvo::commands {
namespace {

Result<void> refused(std::string_view text) { return fail(text); }

}  // namespace

Result<void> require_bar_caller(std::string_view caller) {
  if (caller == labels::kBar) return {};
  TELVO_WARN(log::kTargetCommands, "yetkisiz komut çağrısı reddedildi", {"caller", caller});
  return refused("bu komut yalnızca pencere barından çağrılabilir");
}

Result<void> require_crm_caller(std::string_view caller, std::string_view error_text) {
  if (caller == labels::kCrm) return {};
  return refused(error_text);
}

Result<void> require_content_tab_caller(std::string_view caller, std::string_view error_text) {
  if (labels::is_content_tab(caller)) return {};
  return refused(error_text);
}

// A label that labels::is_content_tab accepts, or the bar label, passes; unlike the tab-only and
// CRM checks, the refusal text is fixed here, not given by the command.
Result<void> require_content_or_bar_caller(std::string_view caller) {
  if (labels::is_content_tab(caller) || caller == labels::kBar) return {};
  return refused("yetkisiz");
}

Result<void> require_chat_or_mail_caller(std::string_view caller) {
  if (caller == labels::kChat || caller == labels::kMail) return {};
  return refused("yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir");
}

}  // namespace telvo::commands
