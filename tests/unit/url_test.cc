// The URL behaviour the rest of the program leans on. The web-platform-tests
// tables (url_wpt_test.cc) cover the parser as a whole.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "url/url.h"

namespace {

using telvo::url::domain_to_ascii;
using telvo::url::Url;

struct ParseCase {
  const char* input;
  const char* base;  // nullptr: none
  const char* href;
  const char* origin;
  std::uint16_t port_or_default;
};

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, GivesHrefOriginAndPort) {
  const ParseCase& c = GetParam();
  std::optional<Url> base;
  if (c.base) {
    base = Url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
  }
  const auto url = Url::parse(c.input, base ? &*base : nullptr);
  ASSERT_TRUE(url) << c.input << ": " << url.error();
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->origin(), c.origin);
  EXPECT_EQ(url->port_or_default(), c.port_or_default);
}

INSTANTIATE_TEST_SUITE_P(
    UrlCases, UrlParse,
    testing::Values(
        // Origins and default ports.
        ParseCase{"https://crm.example.com", nullptr, "https://crm.example.com/",
                  "https://crm.example.com", 443},
        ParseCase{"HTTPS://CRM.Example.COM:443/a", nullptr, "https://crm.example.com/a",
                  "https://crm.example.com", 443},
        ParseCase{"https://127.0.0.2:8443/x", nullptr, "https://127.0.0.2:8443/x",
                  "https://127.0.0.2:8443", 8443},
        ParseCase{"http://h:80/", nullptr, "http://h/", "http://h", 80},
        ParseCase{"http://h:443/", nullptr, "http://h:443/", "http://h:443", 443},
        ParseCase{"ws://h/", nullptr, "ws://h/", "ws://h", 80},
        ParseCase{"wss://h:443/", nullptr, "wss://h/", "wss://h", 443},
        ParseCase{"ftp://h/", nullptr, "ftp://h/", "ftp://h", 21},
        ParseCase{"foo://h:80/", nullptr, "foo://h:80/", "null", 80},
        ParseCase{"foo://h/", nullptr, "foo://h/", "null", 0},
        ParseCase{"about:blank", nullptr, "about:blank", "null", 0},
        ParseCase{"mailto:a@b.example?subject=x", nullptr, "mailto:a@b.example?subject=x", "null",
                  0},
        ParseCase{"file:///home/u/a.txt", nullptr, "file:///home/u/a.txt", "null", 0},
        ParseCase{"blob:https://h:444/id", nullptr, "blob:https://h:444/id", "https://h:444", 0},
        // Relative references against the CRM address.
        ParseCase{"/chat", "https://h:8443/x?q#f", "https://h:8443/chat", "https://h:8443", 8443},
        ParseCase{"/api/user/security/tokens/5", "https://h/crm/app?x#y",
                  "https://h/api/user/security/tokens/5", "https://h", 443},
        ParseCase{"?a=1", "https://h/p/q#f", "https://h/p/q?a=1", "https://h", 443},
        ParseCase{"#top", "https://h/p?q", "https://h/p?q#top", "https://h", 443},
        ParseCase{"../a", "https://h/p/q/r", "https://h/p/a", "https://h", 443},
        ParseCase{"page", "https://h/p/q", "https://h/p/page", "https://h", 443},
        ParseCase{"//other:81/x", "https://h/", "https://other:81/x", "https://other:81", 81},
        ParseCase{"https://other/", "https://h/", "https://other/", "https://other", 443},
        ParseCase{"#f", "mailto:a@b.example", "mailto:a@b.example#f", "null", 0},
        // Credentials, encoded.
        ParseCase{"https://us er:p@ss:w@h/", nullptr, "https://us%20er:p%40ss%3Aw@h/", "https://h",
                  443},
        // IPv4 and IPv6 hosts.
        ParseCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", 80},
        ParseCase{"http://192.168.257/", nullptr, "http://192.168.1.1/", "http://192.168.1.1", 80},
        ParseCase{"http://[2001:DB8:0:0:0:0:0:1]:8080/", nullptr, "http://[2001:db8::1]:8080/",
                  "http://[2001:db8::1]:8080", 8080},
        ParseCase{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/",
                  "http://[::ffff:c0a8:1]", 80},
        // International domains, hyphens allowed where DNS rules would not.
        ParseCase{"https://Bücher.example/", nullptr, "https://xn--bcher-kva.example/",
                  "https://xn--bcher-kva.example", 443},
        ParseCase{"https://-ß.example/", nullptr, "https://xn----qfa.example/",
                  "https://xn----qfa.example", 443},
        ParseCase{"https://ab--ß/", nullptr, "https://xn--ab---yna/", "https://xn--ab---yna", 443},
        ParseCase{"https://ß-/", nullptr, "https://xn----pfa/", "https://xn----pfa", 443},
        ParseCase{"https://xn--ZCA.ß/", nullptr, "https://xn--zca.xn--zca/",
                  "https://xn--zca.xn--zca", 443},
        // Invalid UTF-8 becomes U+FFFD.
        ParseCase{"https://h/\xFF", nullptr, "https://h/%EF%BF%BD", "https://h", 443}));

struct ErrorCase {
  const char* input;
  const char* base;
  const char* error;
};

class UrlParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(UrlParseError, FailsWithText) {
  const ErrorCase& c = GetParam();
  std::optional<Url> base;
  if (c.base) base = Url::parse(c.base);
  const auto url = Url::parse(c.input, base ? &*base : nullptr);
  ASSERT_FALSE(url) << url->href();
  EXPECT_EQ(url.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    UrlCases, UrlParseError,
    testing::Values(
        ErrorCase{"", nullptr, "relative URL without a base"},
        ErrorCase{"chat", nullptr, "relative URL without a base"},
        ErrorCase{"chat", "mailto:a@b.example", "relative URL with a cannot-be-a-base base"},
        ErrorCase{"http://", nullptr, "empty host"},
        ErrorCase{"http://user@/", nullptr, "empty host"},
        ErrorCase{"http://:80/", nullptr, "empty host"},
        ErrorCase{"http://h:65536/", nullptr, "invalid port number"},
        ErrorCase{"http://h:8a/", nullptr, "invalid port number"},
        ErrorCase{"http://[::1/", nullptr, "invalid IPv6 address"},
        ErrorCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
        ErrorCase{"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        ErrorCase{"http://exa%20mple/", nullptr, "invalid domain character"},
        ErrorCase{"foo://a<b/", nullptr, "invalid domain character"},
        ErrorCase{"https://xn--a.ß/", nullptr, "invalid international domain name"},
        ErrorCase{"https://a\u200D.example/", nullptr, "invalid international domain name"}));

TEST(UrlParts, GettersGiveSerializedParts) {
  const auto url = Url::parse("https://u:p@[::1]:8443/a/b?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_TRUE(url->has_host());
  EXPECT_EQ(url->host(), "[::1]");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  const auto mail = Url::parse("mailto:a@b.example");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_host());
  EXPECT_EQ(mail->host(), "");
  EXPECT_EQ(mail->port(), std::nullopt);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->query(), std::nullopt);
}

TEST(UrlParts, EqualUrlsCompareByTheirSerialization) {
  EXPECT_EQ(*Url::parse("HTTPS://h:443"), *Url::parse("https://h/"));
  EXPECT_NE(*Url::parse("https://h/"), *Url::parse("https://h/?"));
}

TEST(UrlParts, SettersReplaceQueryFragmentAndCredentials) {
  auto url = Url::parse("https://u:p@h/x?q#f");
  ASSERT_TRUE(url);
  url->set_query("a=b");
  url->set_fragment(std::nullopt);
  url->clear_credentials();
  EXPECT_EQ(url->href(), "https://h/x?a=b");
  url->set_query(std::nullopt);
  url->set_fragment("");
  EXPECT_EQ(url->href(), "https://h/x#");
}

struct StrictCase {
  std::string domain;
  std::optional<std::string> ascii;
};

TEST(UrlDomainToAscii, StrictFormAppliesDnsRules) {
  const StrictCase cases[] = {
      {"Example.COM", "example.com"},   {"bücher.example", "xn--bcher-kva.example"},
      {"example.com.", "example.com."}, {"-x.example", std::nullopt},
      {"ab--c.example", std::nullopt},  {"a_b.example", std::nullopt},
      {"a..example", std::nullopt},     {std::string(64, 'a'), std::nullopt},
  };
  for (const StrictCase& c : cases) {
    EXPECT_EQ(domain_to_ascii(c.domain, true), c.ascii) << c.domain;
    // The lenient form takes all of them.
    EXPECT_TRUE(domain_to_ascii(c.domain, false)) << c.domain;
  }
}

}  // namespace
