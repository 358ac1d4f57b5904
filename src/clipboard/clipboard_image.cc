#include "clipboard/clipboard_image.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "commands/caller_checks.h"
#include "encoding/base64.h"
#include "log/log.h"
#include "shell/core/glib_ptr.h"
#include "shell/views/window_registry.h"

namespace telvo::clipboard {
namespace {

// The image as PNG; nothing after a logged failure.
ClipboardPng encode_png(GdkPixbuf* image) {
  gchar* buffer = nullptr;
  gsize size = 0;
  shell::ErrorPtr error;
  if (!gdk_pixbuf_save_to_bufferv(image, &buffer, &size, "png", nullptr, nullptr, error.out())) {
    TELVO_WARN(log::kTargetClipboard, "pano görseli PNG'ye çevrilemedi",
               {"error", error.message()});
    return std::nullopt;
  }
  const std::unique_ptr<gchar, shell::GFreeDeleter> owned(buffer);
  return std::string(buffer, size);
}

ClipboardPng clipboard_png() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard || !gtk_clipboard_wait_is_image_available(clipboard)) return std::nullopt;
  auto image = shell::GObjectPtr<GdkPixbuf>::adopt(gtk_clipboard_wait_for_image(clipboard));
  if (!image) return std::nullopt;
  return encode_png(image.get());
}

// The task's answer; none when it did not come in time or the task was
// dropped unrun.
std::optional<ClipboardPng> wait_for_answer(std::future<ClipboardPng>& answer) {
  if (answer.wait_until(std::chrono::steady_clock::now() + kClipboardWait) !=
      std::future_status::ready) {
    return std::nullopt;
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

void read_clipboard_png(std::promise<ClipboardPng> answer) {
  ClipboardPng png;
  try {
    png = clipboard_png();
  } catch (...) {
    // Nothing may be thrown through the main loop; no image then.
  }
  // A command that has stopped waiting has let go of its end: the answer is
  // dropped with the promise.
  answer.set_value(std::move(png));
}

commands::CommandResult clipboard_image(commands::IpcCall& call) {
  if (auto allowed = commands::require_content_or_bar_caller(call.caller); !allowed)
    return allowed.failure();

  // The task owns the sending end: dropped unrun, it breaks the promise.
  auto sender = std::make_shared<std::promise<ClipboardPng>>();
  std::future<ClipboardPng> answer = sender->get_future();
  if (!shell::run_on_main(call.app, [sender] { read_clipboard_png(std::move(*sender)); })) {
    TELVO_WARN(log::kTargetClipboard, "pano okuma ana iş parçacığına gönderilemedi",
               {"error", "ana iş parçacığına ulaşılamadı: olay döngüsü bitti"});
    return nullptr;
  }
  const std::optional<ClipboardPng> png = wait_for_answer(answer);
  if (!png) {
    TELVO_WARN(log::kTargetClipboard, "pano okuma zaman aşımına uğradı");
    return nullptr;
  }
  if (!*png) return nullptr;
  TELVO_DEBUG(log::kTargetCommands, "pano görseli sayfaya veriliyor", {"bytes", (*png)->size()});
  return nlohmann::ordered_json(encoding::base64_encode(**png));
}

void register_clipboard_image_command(commands::CommandTable& table) {
  table.add("clipboard_image", commands::CommandKind::MainThread, clipboard_image);
}

}  // namespace telvo::clipboard
