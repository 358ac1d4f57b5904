#include "update/update_commands.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>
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

namespace {

// Set while an installation runs: a second click is refused, not run twice.
std::atomic<bool> installing{false};

// The fresh check, then download, verification and installation, publishing
// "downloading" once a release is offered. Gives the installed version.
Result<std::string> check_and_install(const shell::AppHandle& app, const std::string& running) {
  // A fresh check: the stored status is not trusted.
  auto updater = build_updater(app);
  if (!updater) return updater.failure();
  auto offered = updater->check();
  if (!offered) return offered.failure();
  if (!*offered) return fail("güncelleme bulunamadı");
  const shell::ReleaseOffer& offer = **offered;

  UpdateStatus downloading = new_update_status(running);
  downloading.phase = UpdatePhase::Downloading;
  downloading.new_version = offer.release.version;
  publish_update_status(app, downloading);

  auto installed = updater->download_and_install(
      offer, [] { TELVO_INFO(log::kTargetUpdate, "güncelleme indirildi, kuruluyor"); });
  if (!installed) return installed.failure();
  return offer.release.version;
}

// Answers the page with the failure and lets the next click try again.
void give_up(const shell::IpcReply& reply, const Failure& failure) {
  installing = false;
  reply.settle(CommandResult(failure));
}

// Main thread: the program is replaced under the page's pending promise.
void restart_into_update(const shell::AppHandle& app, const shell::IpcReply& reply) {
  Failure not_restarted = shell::restart(app);
  TELVO_ERROR(log::kTargetUpdate, "yeniden başlatılamadı", {"error", not_restarted.text});
  give_up(reply, not_restarted);
}

// The installation's own thread, so the window goes on meanwhile.
void install_thread(shell::AppHandle app, shell::IpcReply reply) {
  const std::string running = app.context().version();
  auto installed = check_and_install(app, running);
  if (!installed) {
    give_up(reply, installed.failure());
    return;
  }
  UpdateStatus ready = new_update_status(running);
  ready.phase = UpdatePhase::Ready;
  ready.new_version = *installed;
  publish_update_status(app, ready);

  if (!app.post([app, reply] { restart_into_update(app, reply); })) {
    give_up(reply, fail("yeniden başlatılamadı"));
  }
}

}  // namespace

CommandResult update_install(IpcCall& call) {
  if (auto allowed = commands::require_bar_caller(call.caller); !allowed) return allowed.failure();
  if (!std::getenv("APPIMAGE")) {
    return fail(self_update_hint().value_or("bu kurulum kendini güncelleyemez"));
  }
  if (installing.exchange(true)) return fail("güncelleme zaten kuruluyor");

  // The page's promise is answered from the installation: with its failure,
  // or never, when the program restarts into the new version.
  shell::IpcReply pending = std::move(call.reply);
  try {
    std::thread(install_thread, call.app, pending).detach();
  } catch (const std::system_error&) {
    give_up(pending, fail("güncelleme başlatılamadı"));
  }
  return nullptr;
}

void register_update_commands(commands::CommandTable& table) {
  table.add("update_status", commands::CommandKind::MainThread, update_status);
  table.add("update_install", commands::CommandKind::MainThread, update_install);
}

}  // namespace telvo::update
