// The thread of one desktop notification: detached, with a small stack, as a
// page may show many notifications that each wait for the user.
#pragma once

#include <functional>

#include "common/result.h"

namespace telvo::notify {

// Starts `body` on a new detached thread; the error text when no thread can
// be started (resources exhausted), and `body` is then dropped.
Result<void> start_notification_thread(std::function<void()> body);

}  // namespace telvo::notify
