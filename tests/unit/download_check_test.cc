// Which downloads a tab lets start: a person's, or the CRM origin's own.
#include "download/download_check.h"

#include <gtest/gtest.h>

#include "log_capture.h"

#include <string>
#include <vector>

namespace telvo::download {
namespace {

// The CRM origin is https, crm.example and port 8443; its /app/ path plays no part, since cases
// under /files/ and at / pass alike.
url::Url crm() { return *url::Url::parse("https://crm.example:8443/app/"); }

TEST(DownloadCheck, WithoutAPersonOnlyTheCrmOriginDownloads) {
  struct Case {
    const char* url;
    bool without_gesture;
  };
  // Without a gesture a URL passes only when its scheme, host and port all equal the CRM's; scheme
  // and host compare without case, a blob URL is judged by the origin inside it, and data:,
  // about:, file:, empty and unparsable URLs never match.
  const std::vector<Case> cases = {
      {"https://crm.example:8443/files/rapor.pdf", true},
      {"https://crm.example:8443/", true},
      {"blob:https://crm.example:8443/1b2c3d4e-0000-4000-8000-000000000001", true},
      {"HTTPS://CRM.EXAMPLE:8443/files/rapor.pdf", true},
      // Another site, however close to the CRM's address.
      {"https://localhost/cerceve/dosya.bin", false},
      {"blob:https://localhost/1b2c3d4e-0000-4000-8000-000000000001", false},
      {"https://crm.example/files/rapor.pdf", false},
      {"http://crm.example:8443/files/rapor.pdf", false},
      {"https://crm.example.evil:8443/files/rapor.pdf", false},
      {"https://evil.example/?https://crm.example:8443/", false},
      {"blob:null/1b2c3d4e-0000-4000-8000-000000000001", false},
      // Nobody's origin.
      {"data:application/octet-stream;base64,AAAA", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_allowed(c.url, false, crm()), c.without_gesture) << c.url;
    // A person's click or key press may download from anywhere.
    EXPECT_TRUE(download_allowed(c.url, true, crm())) << c.url;
  }
}

// Runs in a child process so its log can be checked: the two allowed calls write nothing, and each
// refusal writes one INFO record naming only the asking origin, so the blob's path and query never
// reach the log, while a data: URL logs origin=null.
TEST(DownloadCheckDeathTest, ARefusalIsLoggedWithTheOriginThatAskedAndNothingElse) {
  EXPECT_EXIT(testing::run_logged(
                  "telvo_desktop=trace",
                  [] {
                    return check_tab_download(crm(), {"data:text/csv,a", true}) &&
                           check_tab_download(crm(), {"https://crm.example:8443/x.csv", false}) &&
                           !check_tab_download(crm(),
                                               {"blob:https://localhost/1?k=gizli", false}) &&
                           !check_tab_download(crm(), {"data:text/csv,a", false});
                  }),
              ::testing::ExitedWithCode(0),
              testing::only_records({testing::literal("INFO kullanıcı istemeden başlayan indirme "
                                                      "reddedildi origin=https://localhost"),
                                     testing::literal("INFO kullanıcı istemeden başlayan indirme "
                                                      "reddedildi origin=null")}));
}

}  // namespace
}  // namespace telvo::download
