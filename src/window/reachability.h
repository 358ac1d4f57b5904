// The reachability probe: can a TCP connection to the CRM server be opened?
#pragma once

#include <chrono>

#include "url/url.h"

namespace telvo::window {

// The time allowed for one connection attempt.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(4);

// Resolves the host of `crm_url` with the system resolver (an IP literal
// resolves to itself) at the port written in the address, else the scheme's
// default port, else 443, and tries each resolved address in turn with a TCP
// connection of at most `connect_timeout`. The first connection that opens is
// closed at once and the answer is true. No host (or an empty one): false.
// Resolution failure: WARN "DNS çözülemedi" with the host, false. Blocks its
// caller for the resolution plus up to `connect_timeout` per address.
bool crm_reachable(const url::Url& crm_url,
                   std::chrono::milliseconds connect_timeout = kConnectTimeout);

}  // namespace telvo::window
