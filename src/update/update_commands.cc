#include "update/update_commands.h"

#include <cstdlib>
#include <utility>

#include "commands/caller_checks.h"
#include "log/log.h"
#include "shell/updater/updater.h"
#include "update/update_check.h"
#include "update/update_status.h"

namespace telvo::update {

using commands::CommandResult;
using commands::IpcCall;

CommandResult update_status(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  return update_status_value(current_update_status(call.app));
}

CommandResult update_install(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  if (!std::getenv("APPIMAGE")) {
    return fail(self_update_hint().value_or("bu kurulum kendini güncelleyemez"));
  }
  const std::string running = call.app.context().version();

  // A fresh check: the stored status is not trusted.
  auto updater = build_updater(call.app);
  if (!updater) return updater.failure();
  auto offered = updater->check();
  if (!offered) return offered.failure();
  if (!*offered) return fail("güncelleme bulunamadı");
  const shell::ReleaseOffer& offer = **offered;

  UpdateStatus downloading = new_update_status(running);
  downloading.phase = UpdatePhase::Downloading;
  downloading.new_version = offer.release.version;
  publish_update_status(call.app, downloading);

  auto installed = updater->download_and_install(
      offer, [] { TELVO_INFO(log::kTargetUpdate, "güncelleme indirildi, kuruluyor"); });
  if (!installed) return installed.failure();

  UpdateStatus ready = new_update_status(running);
  ready.phase = UpdatePhase::Ready;
  ready.new_version = offer.release.version;
  publish_update_status(call.app, ready);

  // The page's promise stays pending: the program is replaced under it.
  shell::IpcReply pending = std::move(call.reply);
  Failure not_restarted = shell::restart(call.app);
  TELVO_ERROR(log::kTargetUpdate, "yeniden başlatılamadı", {"error", not_restarted.text});
  pending.settle(CommandResult(std::move(not_restarted)));
  return nullptr;
}

void register_update_commands(commands::CommandTable& table) {
  table.add("update_status", commands::CommandKind::MainThread, update_status);
  table.add("update_install", commands::CommandKind::MainThread, update_install);
}

}  // namespace telvo::update
