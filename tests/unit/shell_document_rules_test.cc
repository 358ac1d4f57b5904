// The address rules the web process and the UI process share: which document
// a call is judged by, and which main-frame loads leave a tab's origin.
#include "shell/web_process/document_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "manifest/app_context.h"
#include "shell/ipc/grant_check.h"

namespace telvo::shell::web_process {
namespace {

TEST(WebOrigin, SchemeHostAndPortWithTheDefaultFilledIn) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  for (const Case& c : std::vector<Case>{
           {"https://127.0.0.1/", "https://127.0.0.1:443"},
           {"https://127.0.0.1:443/yol?a=1#b", "https://127.0.0.1:443"},
           {"https://kullanici:parola@Crm.Example.COM/x", "https://crm.example.com:443"},
           {"HTTPS://crm.example.com", "https://crm.example.com:443"},
           {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
           {"http://127.0.0.1/", "http://127.0.0.1:80"},
           {"http://127.0.0.1:443/", "http://127.0.0.1:443"},
           {"https://[::1]:8443/", "https://::1:8443"},
           // Not a web address, or none at all.
           {"about:blank", ""},
           {"mailto:x@example.com", ""},
           {"telvo-app://localhost/offline.html", ""},
           {"data:text/html,x", ""},
           {"blob:https://127.0.0.1/1234", ""},
           {"file:///etc/passwd", ""},
           {"https:///yol", ""},
           {"bozuk", ""},
           {"", ""},
       }) {
    EXPECT_EQ(web_origin(c.uri), c.origin) << c.uri;
  }
  EXPECT_EQ(web_origin(nullptr), "");
}

TEST(LeavesKeptOrigin, OnlyWebAddressesOfAnotherOrigin) {
  const std::string kept = web_origin("https://127.0.0.1");
  struct Case {
    const char* uri;
    bool leaves;
  };
  for (const Case& c : std::vector<Case>{
           {"https://127.0.0.1/sayfa", false},
           {"https://127.0.0.1:443/sayfa", false},
           {"https://127.0.0.1/?q=https://localhost/", false},
           {"https://localhost/disari", true},
           {"https://127.0.0.1:8444/yok", true},
           {"http://127.0.0.1/sayfa", true},
           {"https://yok.invalid/", true},
           {"https://127.0.0.2/", true},
           // Other schemes are judged by the view when they are asked for.
           {"about:blank", false},
           {"mailto:x@example.com", false},
           {"telvo-app://localhost/offline.html", false},
           {"data:text/html,x", false},
       }) {
    EXPECT_EQ(leaves_kept_origin(kept, c.uri), c.leaves) << c.uri;
  }
  // A view that keeps to no origin refuses nothing here.
  EXPECT_FALSE(leaves_kept_origin("", "https://localhost/disari"));
  EXPECT_FALSE(leaves_kept_origin(kept, nullptr));
}

TEST(InheritsOrigin, BlankAndSourceDocumentsOnly) {
  for (const char* uri :
       {"", "about:blank", "about:blank#yazdir", "about:blank?x", "about:srcdoc"}) {
    EXPECT_TRUE(inherits_origin(uri)) << uri;
  }
  for (const char* uri :
       {"about:blankx", "about:version", "https://127.0.0.1/", "data:text/html,x",
        "blob:https://127.0.0.1/1", "telvo-app://localhost/offline.html", "ABOUT:BLANK"}) {
    EXPECT_FALSE(inherits_origin(uri)) << uri;
  }
}

// A document is of the CRM's origin by its origin as its engine serialises
// it (the page script runs only in such documents).
TEST(OfOrigin, OnlyDocumentsOfTheOrigin) {
  const std::string crm = web_origin("https://127.0.0.1/");
  struct Case {
    const char* document_origin;
    bool of;
  };
  for (const Case& c : std::vector<Case>{
           {"https://127.0.0.1", true},
           {"https://127.0.0.1:443", true},
           {"https://127.0.0.1:8443", false},
           {"http://127.0.0.1", false},
           {"https://localhost", false},
           {"https://127.0.0.2", false},
           // An opaque origin (a sandboxed frame, a data: document), or one
           // that could not be read.
           {"null", false},
           {"", false},
           {"telvo-app://localhost", false},
       }) {
    EXPECT_EQ(of_origin(crm, c.document_origin), c.of) << c.document_origin;
  }
  // A view that names no origin names no document's.
  EXPECT_FALSE(of_origin("", "https://127.0.0.1"));
  EXPECT_FALSE(of_origin("", ""));
}

// The grant decision for a call, from the document that owns the entry point:
// where its view is heading plays no part, a document that inherits its
// origin is judged by that origin, and the origin is read only for such a
// document.
TEST(CallingDocument, GrantsGoByTheDocumentThatOwnsTheEntryPoint) {
  static const manifest::AppContext context =
      manifest::app_context(manifest::embedded_asset_table());
  const std::string crm = build::kProductionCrmUrl;
  struct Case {
    const char* what;
    std::string document;  // kept when the entry point was made
    std::string origin;    // the document's origin, as the engine gives it
    const char* label;
    const char* command;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"the CRM page", crm + "/", "", "crm", "store_device_token", true},
      {"a CRM page in an extra tab", crm + "/acilan", "", "tab-1", "open_tab", true},
      {"a foreign page heading for the CRM", "https://localhost/kotu.html", "", "tab-1", "open_tab",
       false},
      {"a foreign page heading for the CRM", "https://localhost/kotu.html", "", "tab-1",
       "dropped_files", false},
      {"a window the CRM page wrote", "about:blank", crm, "tab-2", "nav_reload", true},
      {"a window the CRM page wrote", "about:blank", crm, "tab-2", "report_page_state", true},
      {"a window the CRM page wrote", "about:blank", crm, "tab-2", "store_device_token", false},
      {"a new window's first document", "", crm, "tab-2", "open_tab", true},
      {"a window a foreign frame wrote", "about:blank", "https://localhost", "tab-1",
       "clipboard_image", false},
      {"a window with an opaque origin", "about:blank", "null", "tab-1", "open_tab", false},
      {"a window whose origin cannot be read", "about:blank", "", "tab-1", "open_tab", false},
      {"the CRM's blob document", "blob:" + crm + "/1", crm, "tab-1", "open_tab", false},
  };
  for (const Case& c : cases) {
    int reads = 0;
    const std::string address = calling_document_address(c.document, [&] {
      ++reads;
      return c.origin;
    });
    EXPECT_EQ(reads, inherits_origin(c.document) ? 1 : 0) << c.what;
    const GrantDecision decision =
        check_grant(context, c.command, c.label, CallerOrigin::remote(address));
    EXPECT_EQ(decision.allowed(), c.allowed) << c.what << ": " << c.command << " from " << address;
  }
}

// Which documents print as the CRM's own: the document and every frame
// around it must be of the origin the tabs keep to.
TEST(OwnDocument, TheDocumentAndEveryFrameAroundItOfAnOwnOrigin) {
  const std::vector<std::string> own = {web_origin("https://127.0.0.1/")};
  struct Case {
    const char* what;
    std::vector<std::string> origins;  // the document's, then those around it
    bool own;
  };
  for (const Case& c : std::vector<Case>{
           {"the CRM page", {"https://127.0.0.1"}, true},
           {"a frame of the CRM page", {"https://127.0.0.1", "https://127.0.0.1"}, true},
           {"the port written out", {"https://127.0.0.1:443", "https://127.0.0.1"}, true},
           {"a frame in a frame of the CRM page",
            {"https://127.0.0.1", "https://127.0.0.1", "https://127.0.0.1"},
            true},
           {"a foreign frame", {"https://localhost", "https://127.0.0.1"}, false},
           {"the window a foreign frame opened", {"https://localhost"}, false},
           {"a CRM page inside a foreign frame",
            {"https://127.0.0.1", "https://localhost", "https://127.0.0.1"},
            false},
           {"a CRM page in a foreign window", {"https://127.0.0.1", "https://localhost"}, false},
           {"a sandboxed frame", {"null", "https://127.0.0.1"}, false},
           {"another port", {"https://127.0.0.1:8443"}, false},
           {"the CRM's host over http", {"http://127.0.0.1"}, false},
           {"an app page", {"telvo-app://localhost"}, false},
           {"an empty origin", {"", "https://127.0.0.1"}, false},
           {"no origins read", {}, false},
       }) {
    EXPECT_EQ(own_document(own, c.origins), c.own) << c.what;
  }
  // Before any view said which origin is the program's, nothing is.
  EXPECT_FALSE(own_document({}, {"https://127.0.0.1"}));
}

}  // namespace
}  // namespace telvo::shell::web_process
