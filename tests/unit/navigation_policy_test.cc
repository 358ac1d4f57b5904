#include "external/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_opener.h"
#include "log_capture.h"

namespace telvo::external {
namespace {

using telvo::testing::FakeOpener;
using telvo::testing::only_records;
using telvo::testing::run_with_opener;
using Calls = std::vector<std::vector<std::string>>;

url::Url parsed(const std::string& text) {
  auto url = url::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : *url::Url::parse("about:invalid");
}

struct PolicyCase {
  const char* crm;
  const char* url;
  bool stays;
};

TEST(StaysInTab, TheCrmOriginAppPagesAndAboutPagesOnly) {
  constexpr const char* kCrm = "https://crm.example.com/";
  const std::vector<PolicyCase> cases = {
      // The CRM's origin; the default port may be written out.
      {kCrm, "https://crm.example.com/musteriler?id=4#not", true},
      {kCrm, "https://crm.example.com:443/x", true},
      {kCrm, "HTTPS://CRM.Example.COM/", true},
      // User name, password, path, query and fragment play no part.
      {kCrm, "https://ali:parola@crm.example.com/../gizli?a=b#c", true},
      {"https://user:pw@crm.example.com/base/path?q=1#f", "https://crm.example.com/", true},
      // Another port, scheme or host leaves.
      {kCrm, "https://crm.example.com:8443/", false},
      {kCrm, "https://crm.example.com:80/", false},
      {kCrm, "http://crm.example.com/", false},
      {kCrm, "http://crm.example.com:443/", false},
      {kCrm, "https://example.com/", false},
      {kCrm, "https://crm.example.com.evil.test/", false},
      {kCrm, "https://xn--crm-example-com/", false},
      {kCrm, "wss://crm.example.com/", false},
      // A CRM on a port of its own, and one on plain http.
      {"https://10.40.0.12:8443/", "https://10.40.0.12:8443/giris", true},
      {"https://10.40.0.12:8443/", "https://10.40.0.12/giris", false},
      {"http://10.40.0.12/", "http://10.40.0.12:80/", true},
      {"http://10.40.0.12/", "https://10.40.0.12/", false},
      {"https://[::1]/", "https://[0:0::1]:443/", true},
      // about: pages and the shell's app pages stay.
      {kCrm, "about:blank", true},
      {kCrm, "about:srcdoc", true},
      {kCrm, "telvo-app://localhost/offline.html", true},
      {kCrm, "TELVO-APP://localhost/bar.html?x#y", true},
      // The app pages are never served over http.
      {kCrm, "http://localhost/offline.html", false},
      {kCrm, "https://localhost/bar.html", false},
      // Addresses without a host, and other schemes, leave.
      {kCrm, "mailto:destek@crm.example.com", false},
      {kCrm, "tel:+905551112233", false},
      {kCrm, "javascript:alert(1)", false},
      {kCrm, "data:text/html,hi", false},
      {kCrm, "blob:https://crm.example.com/6f1e", false},
      {kCrm, "file:///etc/passwd", false},
      {kCrm, "file://crm.example.com/x", false},
      {kCrm, "ftp://crm.example.com/", false},
  };
  for (const PolicyCase& c : cases) {
    EXPECT_EQ(stays_in_tab(parsed(c.crm), parsed(c.url)), c.stays) << c.crm << " " << c.url;
  }
}

class NavigationPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    opener_.clear();
  }

  FakeOpener opener_;
};

// Judges `request` in a child; succeeds when the answer is `allowed`.
[[noreturn]] void judge_in_child(const std::filesystem::path& opener,
                                 const shell::NavigationRequest& request, bool allowed,
                                 int records) {
  run_with_opener(opener, "telvo_desktop=trace", records, [&] {
    const auto crm = url::Url::parse("https://crm.example.com/");
    return navigation_policy_shim(*crm, request) == allowed;
  });
}

// How a navigation came about.
enum class Cause { page, gesture, shell, history };

shell::NavigationRequest request_of(const char* address, Cause cause) {
  shell::NavigationRequest request;
  request.url = address;
  request.user_gesture = cause == Cause::gesture;
  request.from_shell = cause == Cause::shell;
  request.history = cause == Cause::history;
  return request;
}

TEST_F(NavigationPolicyTest, RefusedAddressesGoToTheDesktop) {
  struct Case {
    const char* address;
    Cause cause;
    bool allowed;
    const char* record;  // none: nothing is logged
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://crm.example.com:443/giris", Cause::page, true, nullptr, false},
      {"about:blank", Cause::page, true, nullptr, false},
      // The shell's own pages: only the shell puts them into a tab, or the
      // tab goes back to one it had.
      {"telvo-app://localhost/offline.html", Cause::shell, true, nullptr, false},
      {"telvo-app://localhost/offline.html", Cause::history, true, nullptr, false},
      {"telvo-app://localhost/offline.html", Cause::page, false,
       "DEBUG uygulama sayfasına sayfa yönlendirmesi reddedildi", false},
      {"telvo-app://localhost/offline.html", Cause::gesture, false,
       "DEBUG uygulama sayfasına sayfa yönlendirmesi reddedildi", false},
      {"https://crm.example.com:8443/giris?x=1", Cause::page, false,
       "INFO varsayılan tarayıcıda açıldı url=https://crm\\.example\\.com:8443/giris", true},
      {"http://crm.example.com/", Cause::page, false,
       "INFO varsayılan tarayıcıda açıldı url=http://crm\\.example\\.com/", true},
      // Mail and phone addresses need a person.
      {"mailto:destek@example.com", Cause::gesture, false,
       "INFO varsayılan tarayıcıda açıldı url=mailto:destek@example\\.com", true},
      {"mailto:destek@example.com", Cause::page, false,
       "WARN kullanıcı hareketi olmadan dışarı açılmadı scheme=mailto", false},
      {"tel:+905551112233", Cause::page, false,
       "WARN kullanıcı hareketi olmadan dışarı açılmadı scheme=tel", false},
      {"javascript:alert(1)", Cause::gesture, false,
       "WARN izin verilmeyen şema, dışarı açılmadı scheme=javascript", false},
      // Not a URL: refused, and handed to nobody.
      {"https://crm.example.com:99999/", Cause::gesture, false, nullptr, false},
      {"", Cause::gesture, false, nullptr, false},
  };
  for (const Case& c : cases) {
    opener_.clear();
    EXPECT_EXIT(
        judge_in_child(opener_.folder(), request_of(c.address, c.cause), c.allowed,
                       c.record ? 1 : 0),
        ::testing::ExitedWithCode(0),
        only_records(c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{}))
        << c.address;
    const auto url = url::Url::parse(c.address);
    EXPECT_EQ(opener_.calls(), c.opened ? Calls{{url->href()}} : Calls{}) << c.address;
  }
}

}  // namespace
}  // namespace telvo::external
