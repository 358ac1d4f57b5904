// The reachability probe: can a TCP connection to the CRM server be opened?
#pragma once

#include <chrono>

#include "url/url.h"

namespace telvo::window {

// The time allowed for one connection attempt.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(4);

// What one probe found.
struct ProbeResult {
  bool reachable = false;
  bool unresolved = false;  // the host could not be resolved
};

// Resolves the host of `crm_url` with the system resolver (an IP literal
// resolves to itself) at the port written in the address, else the scheme's
// default port, else 443, and tries each resolved address in turn with a TCP
// connection of at most `connect_timeout`. The first connection that opens is
// closed at once: reachable. No host (or an empty one): not reachable. Blocks
// its caller for the resolution plus up to `connect_timeout` per address.
// Logs nothing and creates no GLib object, so it may run on a helper thread
// at any time.
ProbeResult probe_crm(const url::Url& crm_url,
                      std::chrono::milliseconds connect_timeout = kConnectTimeout);

// Logs what a probe found: WARN "DNS çözülemedi" with the host when the host
// could not be resolved. Gives the answer.
bool settle_probe(const url::Url& crm_url, const ProbeResult& result);

// probe_crm, then settle_probe.
bool crm_reachable(const url::Url& crm_url,
                   std::chrono::milliseconds connect_timeout = kConnectTimeout);

}  // namespace telvo::window
