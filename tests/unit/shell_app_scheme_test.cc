// The app-page scheme's pure part: addresses, content types and the answer to
// a request, looked up in the built-in page table.
#include "shell/views/app_scheme.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "manifest/app_context.h"

namespace telvo::shell {
namespace {

const manifest::AppContext& context() {
  static const manifest::AppContext built = manifest::app_context(manifest::embedded_asset_table());
  return built;
}

TEST(ShellAppSchemeTest, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c : {
           Case{"/bar.html", "text/html; charset=utf-8"},
           Case{"/offline.css", "text/css; charset=utf-8"},
           Case{"/bar.js", "text/javascript; charset=utf-8"},
           Case{"/favicon.ico", "image/x-icon"},
           Case{"/icons/app.png", "image/png"},
           Case{"/logo.svg", "image/svg+xml"},
           Case{"/data.json", "application/json"},
           Case{"/README", "application/octet-stream"},
           Case{"/bar.html.br", "application/octet-stream"},
           Case{"/dir.html/file", "application/octet-stream"},
           Case{"/.html", "application/octet-stream"},
       }) {
    EXPECT_EQ(app_page_content_type(c.path), c.type) << c.path;
  }
}

TEST(ShellAppSchemeTest, AddressesOfAppPages) {
  EXPECT_EQ(app_page_url("offline.html"), "telvo-app://localhost/offline.html");
  EXPECT_EQ(app_page_url("/offline.html"), "telvo-app://localhost/offline.html");

  struct Case {
    const char* given;
    const char* loaded;
  };
  for (const Case& c : {
           Case{"bar.html", "telvo-app://localhost/bar.html"},
           Case{"/bar.html", "telvo-app://localhost/bar.html"},
           Case{"about:blank", "about:blank"},
           Case{"https://crm.example/chat?x=1", "https://crm.example/chat?x=1"},
           Case{"telvo-app://localhost/offline.html", "telvo-app://localhost/offline.html"},
       }) {
    EXPECT_EQ(webview_url(c.given), c.loaded) << c.given;
  }

  EXPECT_TRUE(is_app_page_url("telvo-app://localhost/bar.html"));
  EXPECT_TRUE(is_app_page_url("telvo-app://localhost/missing.html?x#y"));
  for (const char* other :
       {"telvo-app://elsewhere/bar.html", "telvo-app:bar.html", "http://localhost/bar.html",
        "https://localhost/bar.html", "bar.html", "about:blank", ""}) {
    EXPECT_FALSE(is_app_page_url(other)) << other;
  }
}

TEST(ShellAppSchemeTest, RequestsAreAnsweredFromThePageTableOnly) {
  struct Case {
    const char* uri;
    std::optional<const char*> page;  // the table entry served, none for 404
  };
  for (const Case& c : {
           Case{"telvo-app://localhost/bar.html", "/bar.html"},
           Case{"telvo-app://localhost/offline.js", "/offline.js"},
           Case{"telvo-app://localhost/favicon.ico", "/favicon.ico"},
           Case{"telvo-app://localhost/bar.html?v=2#top", "/bar.html"},
           // Dot segments are resolved before the lookup; what is left must
           // still be a table entry.
           Case{"telvo-app://localhost/x/../bar.html", "/bar.html"},
           Case{"telvo-app://localhost/../../etc/passwd", std::nullopt},
           Case{"telvo-app://localhost/%2e%2e/%2E%2E/etc/passwd", std::nullopt},
           Case{"telvo-app://localhost/bar.html/../../../etc/passwd", std::nullopt},
           Case{"telvo-app://localhost/missing.html", std::nullopt},
           Case{"telvo-app://localhost/BAR.HTML", std::nullopt},
           Case{"telvo-app://localhost/bar%2Ehtml", std::nullopt},
           Case{"telvo-app://localhost//bar.html", std::nullopt},
           Case{"telvo-app://localhost/", std::nullopt},
           Case{"telvo-app:bar.html", std::nullopt},
           Case{"https://localhost/bar.html", std::nullopt},
           Case{"not a url", std::nullopt},
           Case{"", std::nullopt},
       }) {
    const AppPageAnswer answer = answer_app_page_request(context(), c.uri);
    if (!c.page) {
      EXPECT_EQ(answer.status, 404) << c.uri;
      EXPECT_EQ(answer.body, "") << c.uri;
      EXPECT_EQ(answer.content_security_policy, std::nullopt) << c.uri;
      continue;
    }
    EXPECT_EQ(answer.status, 200) << c.uri;
    EXPECT_EQ(answer.content_type, app_page_content_type(*c.page)) << c.uri;
    EXPECT_EQ(answer.body, context().app_page(*c.page).value()) << c.uri;
    EXPECT_EQ(answer.content_security_policy, context().content_security_policy(*c.page)) << c.uri;
  }
}

TEST(ShellAppSchemeTest, OnlyTheAppHostIsServed) {
  struct Case {
    const char* uri;
    bool served;
  };
  for (const Case& c : {
           Case{"telvo-app://localhost/bar.html", true},
           Case{"telvo-app://evil/bar.html", false},
           Case{"telvo-app://evil/offline.html", false},
           Case{"telvo-app://LOCALHOST/bar.html", false},
           Case{"telvo-app://localhost./bar.html", false},
           Case{"telvo-app://127.0.0.1/bar.html", false},
           Case{"telvo-app://localhost.evil/bar.html", false},
           Case{"telvo-app:///bar.html", false},
           Case{"telvo-app://localhost:8080/bar.html", false},
           Case{"telvo-app://user@localhost/bar.html", false},
           Case{"telvo-app://user:pass@localhost/bar.html", false},
       }) {
    const AppPageAnswer answer = answer_app_page_request(context(), c.uri);
    EXPECT_EQ(answer.status, c.served ? 200 : 404) << c.uri;
    EXPECT_EQ(answer.body.empty(), !c.served) << c.uri;
    EXPECT_EQ(answer.content_security_policy.has_value(), c.served) << c.uri;
    // The IPC bridge trusts a page as the shell's own by the same rule.
    EXPECT_EQ(is_app_page_url(c.uri), c.served) << c.uri;
  }
}

TEST(ShellAppSchemeTest, OnlyHtmlPagesCarryThePolicy) {
  const AppPageAnswer page =
      answer_app_page_request(context(), "telvo-app://localhost/offline.html");
  ASSERT_TRUE(page.content_security_policy.has_value());
  EXPECT_NE(page.content_security_policy->find("script-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("<"), std::string::npos);  // decompressed text, not Brotli bytes
  for (const char* file : {"telvo-app://localhost/offline.css", "telvo-app://localhost/bar.js",
                           "telvo-app://localhost/favicon.ico"}) {
    const AppPageAnswer answer = answer_app_page_request(context(), file);
    EXPECT_EQ(answer.status, 200) << file;
    EXPECT_EQ(answer.content_security_policy, std::nullopt) << file;
  }
}

}  // namespace
}  // namespace telvo::shell
