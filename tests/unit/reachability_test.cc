#include "window/reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "log/logger.h"
#include "log/unique_fd.h"
#include "log_capture.h"

namespace telvo::window {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using log::UniqueFd;

// A TCP socket bound to `address`:`port` (0: any free port), listening with
// `backlog`. Invalid when the address cannot be bound.
struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on(const char* address, std::uint16_t port, int backlog = 8) {
  Listener listener;
  const bool v6 = std::string_view(address).find(':') != std::string_view::npos;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    inet_pton(AF_INET, address, &in4->sin_addr);
    length = sizeof *in4;
  }
  UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return listener;
  }
  listener.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  listener.fd = std::move(fd);
  return listener;
}

bool poll_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// Accepts the probe's connection and tells whether the probe already closed
// it (end of stream without a byte).
bool accepted_and_closed(const Listener& listener) {
  if (!poll_for(listener.fd.get(), POLLIN, 1s)) return false;
  const UniqueFd peer(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer || !poll_for(peer.get(), POLLIN, 1s)) return false;
  char byte = 0;
  return ::read(peer.get(), &byte, 1) == 0;
}

url::Url parse(const std::string& text) {
  auto url = url::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : url::Url();
}

TEST(Reachability, OpensAndClosesAConnectionToAListeningPort) {
  const Listener listener = listen_on("127.0.0.1", 0);
  ASSERT_TRUE(listener.fd);
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.port) + "/app?q=1";
  EXPECT_TRUE(crm_reachable(parse(address)));
  EXPECT_TRUE(accepted_and_closed(listener));
}

TEST(Reachability, ReachesAnIpv6Literal) {
  const Listener listener = listen_on("::1", 0);
  if (!listener.fd) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_TRUE(crm_reachable(parse("https://[::1]:" + std::to_string(listener.port) + "/")));
  EXPECT_TRUE(accepted_and_closed(listener));
}

TEST(Reachability, UsesTheWrittenPortElseTheSchemeDefaultElse443) {
  // A loopback address of its own, so the well-known ports are likely free.
  const struct {
    const char* url;
    std::uint16_t port;
  } cases[] = {
      {"https://127.0.0.9", 443},        {"http://127.0.0.9/", 80},
      {"wss://127.0.0.9", 443},          {"ws://127.0.0.9", 80},
      {"ftp://127.0.0.9", 21},           {"telvo://127.0.0.9/x", 443},
      {"https://127.0.0.9:8443/", 8443}, {"http://127.0.0.9:443/", 443},
  };
  for (const auto& c : cases) {
    const Listener listener = listen_on("127.0.0.9", c.port);
    if (!listener.fd) {
      ADD_FAILURE() << "cannot listen on 127.0.0.9:" << c.port << " for " << c.url;
      continue;
    }
    EXPECT_TRUE(crm_reachable(parse(c.url))) << c.url;
    EXPECT_TRUE(accepted_and_closed(listener)) << c.url;
  }
}

TEST(Reachability, ClosedPortAnswersFalseAtOnce) {
  std::uint16_t port = 0;
  {
    const Listener gone = listen_on("127.0.0.1", 0);
    ASSERT_TRUE(gone.fd);
    port = gone.port;
  }
  const auto start = Clock::now();
  EXPECT_FALSE(crm_reachable(parse("https://127.0.0.1:" + std::to_string(port))));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Reachability, GivesUpOnAnAddressAfterTheTimeout) {
  // A listener that accepts nothing: once its queue is full, further
  // connection attempts get no answer.
  const Listener listener = listen_on("127.0.0.1", 0, /*backlog=*/0);
  ASSERT_TRUE(listener.fd);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(listener.port);
  inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  std::vector<UniqueFd> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    UniqueFd& filler =
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(filler.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      continue;
    }
    full = !poll_for(filler.get(), POLLOUT, 200ms);
  }
  ASSERT_TRUE(full) << "the listen queue never filled";

  const auto start = Clock::now();
  EXPECT_FALSE(crm_reachable(parse("http://127.0.0.1:" + std::to_string(listener.port)), 300ms));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
}

// Probes `crm_url` with a logger that passes only the window target and
// writes to standard error; the line "probed" marks the end of the probe
// itself, before its result is settled. Ends the process with status 0 when
// the answer was false. For death-test children only: a logger is installed
// for good.
[[noreturn]] void probe_logged(const char* crm_url) {
  telvo::testing::run_logged("telvo_desktop::window=trace", [crm_url] {
    const auto url = url::Url::parse(crm_url);
    if (!url) return false;
    const ProbeResult result = probe_crm(*url);
    std::fputs("probed\n", stderr);
    std::fflush(stderr);
    return !settle_probe(*url, result);
  });
}

TEST(Reachability, UnresolvableHostIsLoggedWhenSettled) {
  EXPECT_EXIT(probe_logged("https://nonexistent.invalid/"), ::testing::ExitedWithCode(0),
              "^probed\n[-0-9T:.]+Z +WARN DNS çözülemedi host=nonexistent\\.invalid\n$");
}

TEST(Reachability, NoHostAnswersFalseWithoutLog) {
  for (const char* address : {"mailto:crm@example.com", "file:///srv/crm"}) {
    EXPECT_EXIT(probe_logged(address), ::testing::ExitedWithCode(0), "^probed\n$") << address;
  }
}

}  // namespace
}  // namespace telvo::window
