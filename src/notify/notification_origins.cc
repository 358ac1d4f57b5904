/*
 * Gathers the CRM origins for notification permission, in a fixed order and without duplicates.
 */
#include "notify/notification_origins.h"

#include <algorithm>

#include "config/launch_config.h"

namespace telvo::notify {

std::vector<std::string> crm_notification_origins(const url::Url& crm_url) {
  std::vector<std::string> origins;
  for (const url::Url& address :
       {config::production_default_url(), config::test_default_url(), crm_url}) {
    std::string origin = address.origin();
    // An opaque origin reads "null"; a crm_url matching a built-in origin adds nothing.
    if (origin == "null" || std::ranges::find(origins, origin) != origins.end()) continue;
    origins.push_back(std::move(origin));
  }
  return origins;
}

}  // namespace telvo::notify
