// The origins whose pages may show notifications without asking: the CRM's.
#pragma once

#include <string>
#include <vector>

#include "url/url.h"

namespace telvo::notify {

// The origins of the two built-in CRM addresses and of the resolved CRM
// address `crm_url`, each once, in that order; an opaque origin is left out.
std::vector<std::string> crm_notification_origins(const url::Url& crm_url);

}  // namespace telvo::notify
