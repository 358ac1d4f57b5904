#include "shell/web_process/page_channel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace telvo::shell::web_process {
namespace {

using Clock = std::chrono::steady_clock;

// How long a guard waits for the view: a paste from script and the script
// that asked wait with it.
constexpr std::chrono::milliseconds kAnswerWait{3000};

int channel = -1;
std::uint32_t last_request = 0;

void drop_channel() {
  if (channel >= 0) close(channel);
  channel = -1;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    return polled > 0;
  }
}

bool write_fully(int fd, const char* from, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    const ssize_t put = write(fd, from, size);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return false;
    from += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reads `size` bytes into `into`, or past them when `into` is null.
bool read_fully(int fd, char* into, std::size_t size, Clock::time_point deadline) {
  char scratch[4096];
  while (size > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    char* target = into ? into : scratch;
    const std::size_t want = into ? size : std::min(size, sizeof scratch);
    const ssize_t got = read(fd, target, want);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    size -= static_cast<std::size_t>(got);
    if (into) into += got;
  }
  return true;
}

}  // namespace

void take_page_channel(int fd) {
  drop_channel();
  channel = fd;
}

std::optional<std::string> ask_view(std::uint64_t page, ChannelRequest request,
                                    std::string_view bytes, std::uint32_t* number) {
  if (channel < 0 || bytes.size() > kMaxChannelBytes) return std::nullopt;
  request.number = ++last_request;
  if (number) *number = request.number;
  request.page = page;
  request.size = static_cast<std::uint32_t>(bytes.size());
  const Clock::time_point sent = Clock::now();
  request.sent =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count();
  const Clock::time_point deadline = sent + kAnswerWait;
  if (!write_fully(channel, reinterpret_cast<const char*>(&request), sizeof request, deadline) ||
      !write_fully(channel, bytes.data(), bytes.size(), deadline)) {
    drop_channel();  // a request cut off puts the channel out of step
    return std::nullopt;
  }
  for (;;) {
    // No answer in time: this request gives up, and its answer, when it
    // comes, is read past by a later one.
    if (!wait_for(channel, POLLIN, deadline)) return std::nullopt;
    std::uint32_t header[2];
    if (!read_fully(channel, reinterpret_cast<char*>(header), sizeof header, deadline)) break;
    const bool refused = header[1] == kChannelRefused;
    if (!refused && header[1] > kMaxChannelBytes) break;
    const std::size_t size = refused ? 0 : header[1];
    if (header[0] != request.number) {
      if (!read_fully(channel, nullptr, size, deadline)) break;
      continue;
    }
    if (refused) return std::nullopt;
    std::string answer(size, '\0');
    if (!read_fully(channel, answer.data(), size, deadline)) break;
    return answer;
  }
  // Closed, or cut off inside an answer: nothing later waits on it.
  drop_channel();
  return std::nullopt;
}

}  // namespace telvo::shell::web_process
