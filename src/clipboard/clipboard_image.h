// `clipboard_image`: a paste from a desktop clipboard that holds only an
// image reaches the page without it, so the page's script asks for the
// image. GTK's clipboard is read on the main thread; the command waits for
// the answer for at most 5 seconds and gives the image as PNG in Base64, or
// null.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"

namespace telvo::clipboard {

inline constexpr std::chrono::seconds kClipboardWait{5};

// The PNG file's bytes, or nothing when there is no image.
using ClipboardPng = std::optional<std::string>;

// Main thread: reads the clipboard's image and sends it, encoded as PNG, on
// `answer`; nothing when the clipboard holds no image or encoding fails.
void read_clipboard_png(std::promise<ClipboardPng> answer);

// The content-or-bar check ("yetkisiz"), then the image as Base64 text, or
// null for no image, a failed read or no answer in time.
commands::CommandResult clipboard_image(commands::IpcCall& call);

// Adds `clipboard_image` (a main-thread command) to the table.
void register_clipboard_image_command(commands::CommandTable& table);

}  // namespace telvo::clipboard
