/*
 * Writes a whole record to a descriptor with SIGPIPE blocked for the calling thread, then consumes
 * any SIGPIPE that the write itself raised.
 */
#include "log/record_write.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace telvo::log {

bool write_record(int fd, std::string_view record) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that was already pending before the write is left alone so it is still delivered.
  const bool pipe_was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  bool written = true;
  bool broken_pipe = false;
  while (!record.empty()) {
    const ssize_t n = ::write(fd, record.data(), record.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      written = false;
      break;
    }
    // A zero-byte write would otherwise loop forever, so it counts as failure.
    if (n == 0) {
      written = false;
      break;
    }
    record.remove_prefix(static_cast<std::size_t>(n));
  }

  if (broken_pipe && !pipe_was_pending) {
    // Take back the SIGPIPE this write raised, so it is not delivered when
    // the mask is restored.
    const timespec no_wait{};
    // The zero timeout takes a pending SIGPIPE without waiting, retrying only when interrupted.
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

}  // namespace telvo::log
