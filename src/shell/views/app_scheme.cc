#include "shell/views/app_scheme.h"

#include <array>
#include <utility>

#include "url/url.h"

namespace telvo::shell {
namespace {

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<ContentType, 7> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
}};

constexpr std::string_view kBinaryType = "application/octet-stream";
constexpr std::string_view kNotFoundType = "text/plain; charset=utf-8";

// The scheme and the one host, with nothing else in the authority (no user
// name, password or port): another host is another origin and serves nothing.
bool is_app_origin(const url::Url& url) {
  return url.scheme() == kAppScheme && url.has_host() && url.host() == kAppHost &&
         url.username().empty() && url.password().empty() && !url.port();
}

}  // namespace

std::string app_page_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(kAppScheme);
  url += "://";
  url += kAppHost;
  url += '/';
  url += path;
  return url;
}

bool is_app_page_url(std::string_view text) {
  const auto url = url::Url::parse(text);
  return url && is_app_origin(*url);
}

std::string webview_url(std::string_view text) {
  if (url::Url::parse(text)) return std::string(text);
  return app_page_url(text);
}

std::string_view app_page_content_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [extension, type] : kContentTypes) {
    if (name.size() > extension.size() &&
        name.substr(name.size() - extension.size()) == extension) {
      return type;
    }
  }
  return kBinaryType;
}

AppPageAnswer answer_app_page_request(const manifest::AppContext& context,
                                      std::string_view request_uri) {
  AppPageAnswer answer;
  answer.content_type = kNotFoundType;
  // The parser resolves "." and ".." segments (also percent-encoded ones), so
  // the lookup only ever sees a normalised absolute path; the table is the
  // only source of content either way.
  const auto url = url::Url::parse(request_uri);
  if (!url || !is_app_origin(*url) || url->has_opaque_path()) return answer;
  const std::string path = url->pathname();
  auto content = context.app_page(path);
  if (!content) return answer;
  answer.status = 200;
  answer.content_type = app_page_content_type(path);
  answer.body = std::move(*content);
  answer.content_security_policy = context.content_security_policy(path);
  return answer;
}

}  // namespace telvo::shell
