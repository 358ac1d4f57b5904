#include "notify/notification_origins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/launch_config.h"

namespace telvo::notify {
namespace {

url::Url parsed(const std::string& text) {
  auto url = url::Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return *url;
}

TEST(NotificationOrigins, BuiltInAddressesThenTheResolvedOneEachOnce) {
  const std::string production = config::production_default_url().origin();
  const std::string test = config::test_default_url().origin();
  struct Case {
    std::string crm_url;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The built-in addresses themselves, with a path or not, add nothing.
      {config::production_default_url().href(), {production, test}},
      {test + "/sohbet?x=1#y", {production, test}},
      // Another CRM: its origin with a port that is not the default.
      {"https://crm.example.com:8443/app/", {production, test, "https://crm.example.com:8443"}},
      {"https://crm.example.com:443/", {production, test, "https://crm.example.com"}},
      {"http://10.0.0.5/", {production, test, "http://10.0.0.5"}},
      // An opaque origin names no page.
      {"data:text/html,x", {production, test}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crm_notification_origins(parsed(c.crm_url)), c.expected) << c.crm_url;
  }
}

}  // namespace
}  // namespace telvo::notify
