// The app-page URI scheme: the shell's own pages (the window bar, the
// offline page and their files) are served from the application context's
// page table under one custom scheme and host:
//
//   telvo-app://localhost/bar.html
//
// This header is the scheme's pure part (addresses, content types, the answer
// to one request); the shell registers the scheme on every web context
// (shell/views/web_context.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/app_context.h"

namespace telvo::shell {

inline constexpr std::string_view kAppScheme = "telvo-app";
inline constexpr std::string_view kAppHost = "localhost";

// The address of an app page: "offline.html" and "/offline.html" both give
// "telvo-app://localhost/offline.html".
std::string app_page_url(std::string_view path);

// True when the text parses as a URL of the app-page scheme and host, with no
// user name, password or port.
bool is_app_page_url(std::string_view text);

// The address a web view loads for the text it was given: an absolute URL
// as it is, anything else as the path of an app page.
std::string webview_url(std::string_view text);

// The Content-Type of an app-page file, by its extension; a type for binary
// data when the extension is not one of the table's.
std::string_view app_page_content_type(std::string_view path);

// The answer to one request of the scheme.
struct AppPageAnswer {
  int status = 404;
  std::string content_type;
  std::string body;
  // Only HTML pages of the table carry the policy.
  std::optional<std::string> content_security_policy;
};

// Looks the path of the request's address up, exactly, in the context's page
// table. An address of another host than kAppHost (or with a user name,
// password or port), a path that is not in the table, or an address that does
// not parse gives 404 with an empty body: nothing is ever read from the file
// system.
AppPageAnswer answer_app_page_request(const manifest::AppContext& context,
                                      std::string_view request_uri);

}  // namespace telvo::shell
