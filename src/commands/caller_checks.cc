#include "commands/caller_checks.h"

#include <string>

#include "log/log.h"
#include "tabs/tab_rules.h"

namespace telvo::commands {
namespace {

constexpr std::string_view kBarLabel = "bar";

std::optional<CommandError> refused(std::string_view text) {
  return CommandError{std::string(text)};
}

}  // namespace

std::optional<CommandError> require_bar_caller(std::string_view caller) {
  if (caller == kBarLabel) return std::nullopt;
  TELVO_WARN(log::kTargetCommands, "yetkisiz komut çağrısı reddedildi", {"caller", caller});
  return refused("bu komut yalnızca pencere barından çağrılabilir");
}

std::optional<CommandError> require_crm_caller(std::string_view caller,
                                               std::string_view error_text) {
  if (caller == "crm") return std::nullopt;
  return refused(error_text);
}

std::optional<CommandError> require_content_tab_caller(std::string_view caller,
                                                       std::string_view error_text) {
  if (tabs::is_content_tab(caller)) return std::nullopt;
  return refused(error_text);
}

std::optional<CommandError> require_content_or_bar_caller(std::string_view caller) {
  if (tabs::is_content_tab(caller) || caller == kBarLabel) return std::nullopt;
  return refused("yetkisiz");
}

std::optional<CommandError> require_chat_or_mail_caller(std::string_view caller) {
  if (caller == "chat" || caller == "mail") return std::nullopt;
  return refused("yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir");
}

}  // namespace telvo::commands
