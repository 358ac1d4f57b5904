// libFuzzer target for the URL parser: any bytes go in, as an absolute URL
// and, when they hold a line break, as "<base>\n<input>" (the input parsed
// against the base). The parser must not crash, and what it accepts must hold
// up: its serialization is printable ASCII and parses again to the same URL,
// and an absolute URL whose scheme the base cannot lend anything to parses
// the same against any base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "url/url.h"

namespace {

using telvo::fuzz::check;

using telvo::url::Url;

bool is_printable_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool is_scheme_text(std::string_view scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  for (const char c : scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<Url> parse_checked(std::string_view input, const Url* base) {
  auto url = Url::parse(input, base);
  // A refusal always says why.
  check(url.has_value() || !url.error().empty());
  if (!url) return std::nullopt;
  return std::move(*url);
}

// What every parsed URL must satisfy.
void check_url(const Url& url) {
  const std::string href = url.href();
  check(is_printable_ascii(href));
  check(is_scheme_text(url.scheme()));

  // A port is never the scheme's default, and only a URL with a real host
  // that is not a file URL has one.
  if (url.port()) {
    check(url.port() != telvo::url::default_port(url.scheme()));
    check(url.has_host() && !url.host().empty() && url.scheme() != "file");
  }
  if (url.is_special()) {
    check(url.has_host() && !url.has_opaque_path());
    if (url.scheme() != "file") check(!url.host().empty());
  }
  if (url.has_opaque_path()) check(!url.has_host());

  // Idempotence: the serialization is a URL that serializes to itself, part
  // for part.
  const auto again = parse_checked(href, nullptr);
  check(again.has_value());
  check(again->href() == href);
  check(again->scheme() == url.scheme());
  check(again->username() == url.username());
  check(again->password() == url.password());
  check(again->has_host() == url.has_host());
  check(again->host() == url.host());
  check(again->port() == url.port());
  check(again->pathname() == url.pathname());
  check(again->query() == url.query());
  check(again->fragment() == url.fragment());
  check(again->has_opaque_path() == url.has_opaque_path());
  check(again->origin() == url.origin());
  check(telvo::url::same_origin(url, *again) == (url.origin() != "null"));

  // Dropping the credentials leaves a URL that still reads back.
  Url bare = url;
  bare.clear_credentials();
  const std::string bare_href = bare.href();
  const auto bare_again = parse_checked(bare_href, nullptr);
  check(bare_again.has_value() && bare_again->href() == bare_href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto absolute = parse_checked(text, nullptr);
  if (absolute) check_url(*absolute);

  const std::size_t split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  const auto base = parse_checked(text.substr(0, split), nullptr);
  if (!base) return 0;
  check_url(*base);

  const std::string_view input = text.substr(split + 1);
  const auto relative = parse_checked(input, &*base);
  if (relative) check_url(*relative);

  // The base only lends to an input of its own special scheme (or one with
  // no scheme at all); an absolute input of any other scheme ignores it.
  if (const auto alone = parse_checked(input, nullptr)) {
    if (!alone->is_special() || alone->scheme() != base->scheme()) {
      check(relative.has_value() && relative->href() == alone->href());
    }
  }
  return 0;
}
