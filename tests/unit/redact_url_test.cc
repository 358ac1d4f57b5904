#include "log/redact_url.h"

#include <gtest/gtest.h>

namespace {

using telvo::log::redact_url;
using telvo::url::Url;

struct RedactCase {
  const char* url;
  const char* redacted;
};

class RedactUrl : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrl, KeepsSchemeHostPortAndPathOnly) {
  const auto url = Url::parse(GetParam().url);
  ASSERT_TRUE(url) << GetParam().url;
  EXPECT_EQ(redact_url(*url), GetParam().redacted);
}

INSTANTIATE_TEST_SUITE_P(
    RedactCases, RedactUrl,
    testing::Values(
        RedactCase{"https://user:secret@crm.example.com/a/b?token=abc#frag",
                   "https://crm.example.com/a/b"},
        RedactCase{"https://user@crm.example.com:8443/x?y=1", "https://crm.example.com:8443/x"},
        RedactCase{"ftp://:secret@h/", "ftp://h/"},
        RedactCase{"HTTPS://CRM.example.com:443", "https://crm.example.com/"},
        RedactCase{"https://[::1]:8443/#frag", "https://[::1]:8443/"},
        RedactCase{"mailto:someone@example.com?subject=Hi#x", "mailto:someone@example.com"},
        RedactCase{"tel:+905551112233?x=1", "tel:+905551112233"},
        RedactCase{"file:///home/u/a.txt?x#y", "file:///home/u/a.txt"},
        RedactCase{"file://server/share/a.txt", "file://server/share/a.txt"},
        RedactCase{"about:blank", "about:blank"}));

TEST(RedactUrlCopy, LeavesTheGivenUrlAlone) {
  const auto url = Url::parse("https://user:secret@h/p?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(redact_url(*url), "https://h/p");
  EXPECT_EQ(url->href(), "https://user:secret@h/p?q#f");
}

}  // namespace
