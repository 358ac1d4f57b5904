// The web process's end of its page channel to the UI process (protocol.h):
// part of the shell's web-process extension (web_extension.cc).
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/web_process/protocol.h"

namespace telvo::shell::web_process {

// Takes over `fd`, a channel end a view handed over, in place of the one
// held (whose view's end then sees it closed).
void take_page_channel(int fd);

// Asks the view of page `page` and waits for the answer, at most a few
// seconds: its bytes ("" for an empty answer), or none when the view refused
// the request, there is no channel or it did not answer in time. The
// request carries the time it was sent (steady clock, which is
// CLOCK_MONOTONIC); `number`, when given, gets the number it was sent under.
std::optional<std::string> ask_view(std::uint64_t page, ChannelRequest request,
                                    std::string_view bytes = {}, std::uint32_t* number = nullptr);

}  // namespace telvo::shell::web_process
