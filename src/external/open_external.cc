/*
 * Hands an allowed address to the desktop opener as a child process and returns without waiting
 * for it. open_external checks the scheme with is_external_scheme and takes a start from a single
 * process-wide OpenerBudget. It picks wslview or xdg-open by reading /proc for a Microsoft kernel
 * outside Docker, and spawns the opener with the user's umask restored. A heap PendingOpen carries
 * the redacted URL to the exit callback, which frees it.
 */
#include "external/open_external.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "files/process_umask.h"
#include "files/whole_file.h"
#include "log/log.h"
#include "log/redact_url.h"
#include "shell/core/glib_ptr.h"

namespace telvo::external {
namespace {

// A missing or unreadable file reads as empty text, so the probe finds neither Microsoft nor
// Docker in it.
std::string read_text(const std::filesystem::path& path) {
  return files::read_whole_file(path).value_or("");
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  // Each character is passed to tolower as an unsigned value, because a negative char there is
  // undefined behaviour.
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// What the exit callback needs; owned by the pending wait.
struct PendingOpen {
  std::string logged_url;
};

void on_opener_exited(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the PendingOpen that open_external released to the wait, so it is freed whichever
  // way the wait ends.
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  shell::ErrorPtr error;
  if (g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, error.out())) {
    TELVO_INFO(log::kTargetExternal, "varsayılan tarayıcıda açıldı", {"url", pending->logged_url});
  } else {
    TELVO_WARN(log::kTargetExternal, "dış uygulamada açılamadı", {"url", pending->logged_url},
               {"error", error.message()});
  }
}

}  // namespace

bool OpenerBudget::take(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!started_) {
    started_ = true;
    refilled_ = now;
  }
  // Refills in whole kRefill steps and moves refilled_ only by those steps, so a partial step
  // carries over; once the bucket is full, the clock restarts at now and idle time is not banked.
  // Example: 900 ms after the fifth start from full, steps is 2, left_ becomes 2, refilled_ moves
  // 800 ms, and 100 ms carry over.
  if (now > refilled_) {
    const auto steps = (now - refilled_) / kRefill;
    // The min is taken in the step count's wide type before narrowing to int, so a long idle gap
    // cannot overflow left_.
    left_ = static_cast<int>(std::min<decltype(steps)>(kBurst, left_ + steps));
    refilled_ += steps * kRefill;
    if (left_ == kBurst) refilled_ = now;
  }
  if (left_ == 0) return false;
  --left_;
  return true;
}

bool is_external_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool runs_under_wsl(std::string_view kernel_release, bool in_container) {
  return !in_container && contains_ignoring_case(kernel_release, "microsoft");
}

bool runs_under_wsl(const std::filesystem::path& root) {
  std::string release = read_text(root / "proc/sys/kernel/osrelease");
  // /proc/version is read only when osrelease gives no text.
  if (release.empty()) release = read_text(root / "proc/version");
  std::error_code ignored;
  // Errors from exists() go to the ignored error_code, so an unreadable root counts as no marker
  // instead of throwing.
  const bool in_container =
      std::filesystem::exists(root / ".dockerenv", ignored) ||
      read_text(root / "proc/self/cgroup").find("docker") != std::string::npos;
  return runs_under_wsl(release, in_container);
}

// Reads /proc again on every call; nothing is cached.
std::string opener_program() { return runs_under_wsl() ? "wslview" : "xdg-open"; }

void open_external(const url::Url& url) {
  const std::string scheme = url.scheme();
  if (!is_external_scheme(scheme)) {
    TELVO_WARN(log::kTargetExternal, "izin verilmeyen şema, dışarı açılmadı", {"scheme", scheme});
    return;
  }
  // A single budget for the whole process, shared by every thread through its mutex; a
  // function-local static is initialised only once, even with threads.
  static OpenerBudget budget;
  if (!budget.take(OpenerBudget::Clock::now())) {
    TELVO_WARN(log::kTargetExternal, "dışarı açma sınırı aşıldı, açılmadı",
               {"url", log::redact_url(url)});
    return;
  }
  const std::string program = opener_program();
  const std::string href = url.href();
  // An argument vector, never a shell: the URL is one argument whatever it holds.
  const gchar* argv[] = {program.c_str(), href.c_str(), nullptr};
  shell::ErrorPtr error;
  // The handler (a browser, a mail client) is the user's program: it gets the
  // user's file mask back instead of the program's private one.
  auto launcher = shell::GObjectPtr<GSubprocessLauncher>::adopt(
      g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_INHERIT));
  // The set-up runs in the child between fork and exec. The lambda captures nothing, so it
  // converts to the plain function pointer GLib expects.
  g_subprocess_launcher_set_child_setup(
      launcher.get(), [](gpointer) { files::restore_user_umask_in_child(); }, nullptr, nullptr);
  auto process = shell::GObjectPtr<GSubprocess>::adopt(
      g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
  // Built before the spawn check, so the failure log uses the same redacted text as the exit
  // callback.
  auto pending = std::make_unique<PendingOpen>(PendingOpen{log::redact_url(url)});
  if (!process) {
    TELVO_WARN(log::kTargetExternal, "dış uygulamada açılamadı", {"url", pending->logged_url},
               {"error", error.message()});
    return;
  }
  // The wait finishes on the main loop, whichever thread started the opener.
  g_subprocess_wait_check_async(process.get(), nullptr, on_opener_exited, pending.release());
}

}  // namespace telvo::external
