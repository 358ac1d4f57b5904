/*
 * Handles the page_notification IPC command, which runs on the main thread. It reads id, title and
 * body, rejects any caller but the CRM, and, when not muted, logs the call with a truncated,
 * quoted title and the length of a truncated body. It shows nothing itself and returns null in
 * every accepted case.
 */
#include "notify/notification_commands.h"

#include "commands/caller_checks.h"
#include "commands/command_args.h"
#include "log/log.h"
#include "log/utf8.h"
#include "notify/mute.h"

namespace telvo::notify {
namespace {

constexpr std::size_t kTitleCharacters = 200;
constexpr std::size_t kBodyCharacters = 1000;
constexpr std::string_view kNotTheCrm = "yalnızca crm webview'ı bildirim gösterebilir";

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Counts code points, not bytes: with count 3 and "aé b", pos stops after 'a', the two-byte 'é'
  // and ' ', at byte 4, so no character is cut in half.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) log::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

commands::CommandResult page_notification(commands::IpcCall& call) {
  const auto id = commands::take_u32(call, "id");
  if (!id) return id.failure();
  const auto title = commands::take_string(call, "title");
  if (!title) return title.failure();
  const auto body = commands::take_string(call, "body");
  if (!body) return body.failure();
  if (auto allowed = commands::require_crm_caller(call.caller, kNotTheCrm); !allowed) {
    return allowed.failure();
  }
  if (notifications_muted(call.app)) {
    TELVO_DEBUG(log::kTargetCommands, "bildirim susturuldu", {"id", *id});
    return nullptr;
  }
  // The page's title is written quoted: it cannot pass for a record of its
  // own.
  TELVO_INFO(log::kTargetCommands, "sayfa bildirimi gösteriliyor", {"id", *id},
             {"title", log::quoted(first_characters(*title, kTitleCharacters))},
             {"body_len", first_characters(*body, kBodyCharacters).size()});
  return nullptr;
}

void register_notification_commands(commands::CommandTable& table) {
  table.add("page_notification", commands::CommandKind::MainThread, page_notification);
}

}  // namespace telvo::notify
