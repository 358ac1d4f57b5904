/*
 * Decides whether the CRM host accepts TCP connections. probe_crm resolves the host and port, then
 * tries each resolved address in turn through connects_within. settle_probe turns the result into
 * a bool and logs a warning when resolution failed. crm_reachable chains the two.
 */
#include "window/reachability.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "log/log.h"
#include "log/unique_fd.h"

namespace telvo::window {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* list) const {
    if (list) freeaddrinfo(list);
  }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// The host as the resolver takes it: an IPv6 literal without its brackets.
std::string resolver_host(const std::string& host) {
  // Brackets are stripped only when both are present: "[::1]" becomes "::1", and other hosts pass
  // unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::uint16_t probe_port(const url::Url& crm_url) {
  if (const auto port = crm_url.port()) return *port;
  // An explicit port comes first, then the scheme's default port, then 443 when the scheme has
  // none.
  return url::default_port(crm_url.scheme()).value_or(443);
}

// Opens a non-blocking TCP connection to `address` and waits for it up to
// `timeout`; the socket is closed on return either way.
bool connects_within(const addrinfo& address, std::chrono::milliseconds timeout) {
  const log::UniqueFd socket_fd(::socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket_fd) return false;
  if (::connect(socket_fd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  // Interrupted or not, the connection goes on in the background.
  if (errno != EINPROGRESS && errno != EINTR) return false;

  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The remaining time is worked out again each round, so a poll interrupted by a signal waits
    // only for what is left. Rounding up turns a remainder under one millisecond into 1 rather
    // than a zero poll timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket_fd.get(), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means the attempt has finished; SO_ERROR tells success (0) apart from a refused or
    // failed connect.
    if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

ProbeResult probe_crm(const url::Url& crm_url, std::chrono::milliseconds connect_timeout) {
  const std::string host = crm_url.host();
  // No host means nothing to probe: the result is unreachable but not unresolved, so no DNS
  // warning is logged.
  if (host.empty()) return ProbeResult{};
  const std::string port = std::to_string(probe_port(crm_url));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(resolver_host(host).c_str(), port.c_str(), &hints, &found) != 0) {
    return ProbeResult{.reachable = false, .unresolved = true};
  }
  const AddrInfoPtr addresses(found);

  for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
    // Each address gets its own full timeout, so three addresses that all time out hold the caller
    // for about three timeouts.
    if (connects_within(*address, connect_timeout)) return ProbeResult{.reachable = true};
  }
  return ProbeResult{};
}

bool settle_probe(const url::Url& crm_url, const ProbeResult& result) {
  if (result.unresolved) TELVO_WARN(log::kTargetWindow, "DNS çözülemedi", {"host", crm_url.host()});
  return result.reachable;
}

bool crm_reachable(const url::Url& crm_url, std::chrono::milliseconds connect_timeout) {
  return settle_probe(crm_url, probe_crm(crm_url, connect_timeout));
}

}  // namespace telvo::window
