#include "tabs/new_window_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::tabs {
namespace {

struct RequestCase {
  const char* uri;
  NewWindowKind kind;
};

const char* name(NewWindowKind kind) {
  switch (kind) {
    case NewWindowKind::Blank:
      return "Blank";
    case NewWindowKind::SameOrigin:
      return "SameOrigin";
    case NewWindowKind::Elsewhere:
      return "Elsewhere";
    case NewWindowKind::Unparsable:
      return "Unparsable";
  }
  return "?";
}

TEST(ClassifyNewWindowRequest, BlankSameOriginElsewhereOrNothing) {
  const auto crm = url::Url::parse("https://crm.example.com/panel");
  ASSERT_TRUE(crm);
  const std::vector<RequestCase> cases = {
      // window.open() without an address.
      {"", NewWindowKind::Blank},
      {"about:blank", NewWindowKind::Blank},
      // Only exactly "about:blank" is blank; other about pages go out and
      // are refused there.
      {"about:blank#top", NewWindowKind::Elsewhere},
      {"about:srcdoc", NewWindowKind::Elsewhere},
      {"ABOUT:BLANK", NewWindowKind::Elsewhere},
      // The CRM's origin, whatever the path, credentials or written port.
      {"https://crm.example.com/rapor?id=3#x", NewWindowKind::SameOrigin},
      {"https://crm.example.com:443/", NewWindowKind::SameOrigin},
      {"https://ali:parola@CRM.example.com/", NewWindowKind::SameOrigin},
      // A blob's origin is that of the page that made it.
      {"blob:https://crm.example.com/6f1e", NewWindowKind::SameOrigin},
      // Other origins, and addresses with an opaque origin.
      {"https://crm.example.com:8443/", NewWindowKind::Elsewhere},
      {"http://crm.example.com/", NewWindowKind::Elsewhere},
      {"https://example.org/", NewWindowKind::Elsewhere},
      {"mailto:destek@crm.example.com", NewWindowKind::Elsewhere},
      {"data:text/html,<p>x", NewWindowKind::Elsewhere},
      {"blob:https://example.org/6f1e", NewWindowKind::Elsewhere},
      {"telvo-app://localhost/offline.html", NewWindowKind::Elsewhere},
      // Not an absolute URL.
      {"/rapor", NewWindowKind::Unparsable},
      {"https://", NewWindowKind::Unparsable},
      {"https://crm.example.com:70000/", NewWindowKind::Unparsable},
      {"http://[::1/", NewWindowKind::Unparsable},
  };
  for (const RequestCase& c : cases) {
    const NewWindowTarget target = classify_new_window_request(*crm, c.uri);
    EXPECT_STREQ(name(target.kind), name(c.kind)) << c.uri;
    const bool has_url = c.kind == NewWindowKind::SameOrigin || c.kind == NewWindowKind::Elsewhere;
    EXPECT_EQ(target.url.has_value(), has_url) << c.uri;
    if (target.url && has_url) {
      EXPECT_EQ(target.url->href(), url::Url::parse(c.uri)->href());
    }
  }
}

}  // namespace
}  // namespace telvo::tabs
