// The two commands of the offline page: the CRM host it names, and the retry
// that, once the CRM answers, brings the CRM tab (and in test mode the chat
// and mail tabs) back to their addresses.
#pragma once

#include <string>

#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "url/url.h"

namespace telvo::window {

// The host of the CRM address as the URL serializer writes it (an IPv6
// literal in brackets), or "crm" for an address without a host.
std::string crm_target_host(const url::Url& crm_url);

// The host of the CRM address as a JSON string (crm_target_host).
commands::CommandResult crm_target(commands::IpcCall& call);

// Probes the CRM again and logs the answer. Reachable: navigates the "crm"
// web view to the CRM address, reloads the chat and mail tabs and makes the
// CRM tab active. Answers the probe's result; blocks for the probe.
commands::CommandResult retry_connection(commands::IpcCall& call);

// Adds the commands above, both main-thread commands.
void register_offline_commands(commands::CommandTable& table);

}  // namespace telvo::window
