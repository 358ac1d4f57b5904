// The basic URL parser: the URL Standard's state machine, without encoding
// override (always UTF-8) and without state override.
//
// The machine walks the UTF-8 bytes of the input. Every decision it takes
// is about an ASCII code point, and percent-encoding a code point is the
// same as percent-encoding its UTF-8 bytes, so bytes serve as code points.

#include <cstdint>

#include "url/host.h"
#include "url/percent_encode.h"
#include "url/url.h"

namespace telvo::url {

namespace {

// The failure texts; run passes error_ on in the Result.
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";

// Passed to step once pointer_ reaches input_.size(). It matches no byte, so each state treats it
// as the end of its token.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Strips leading and trailing C0 controls and spaces, and removes every tab
// and newline; invalid UTF-8 becomes U+FFFD.
std::string preprocess(std::string_view input) {
  // Covers every byte up to 0x20, that is, all C0 controls and the space.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Repair runs after trimming and tab removal, so no U+FFFD is ever stripped and every later byte
  // belongs to valid UTF-8.
  return to_valid_utf8(out);
}

// "C:" and "c|" qualify; "C:/" does not, since it has three bytes.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// "C:", "C:/x" and "C:\x" start with a drive letter; "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Matches "." and "%2e" in either case, and only as the whole segment.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || ascii_lowercase(segment) == "%2e";
}

// ".%2E" and "%2E%2e" match as well; "..." does not.
bool is_double_dot_segment(std::string_view segment) {
  const std::string lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

// Walks the preprocessed input once, handling one byte per step. It holds the Url being built and,
// in buffer_, the current token. A state that wants a byte read again moves pointer_ back one, so
// that the loop's increment lands on the same byte in the next state.
class UrlParser {
 public:
  // input_ is stored already preprocessed, so pointer_ indexes the cleaned text and not the
  // caller's.
  UrlParser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}

  Result<Url> run();
  // Parses the buffer as the host; false (with the error) when it is none.
  bool take_host();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Each step handles the code point c at pointer_; false means failure,
  // with error_ set.
  bool step(int c);
  bool scheme_start(int c);
  bool scheme(int c);
  bool no_scheme(int c);
  bool relative(int c);
  bool relative_slash(int c);
  bool authority(int c);
  bool host(int c);
  bool port(int c);
  bool file(int c);
  bool file_slash(int c);
  bool file_host(int c);
  bool path_start(int c);
  bool path(int c);
  bool opaque_path(int c);
  bool query(int c);

  bool fail(std::string_view text) {
    error_ = std::string(text);
    return false;
  }
  // The input after the current code point.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // The input from the current code point on.
  std::string_view rest() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  bool special() const { return url_.is_special(); }
  void shorten_path();
  // Only called when base_ is not null: relative states are reached only after no_scheme has found
  // a base, or after the scheme state has matched the base's scheme.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  void copy_path_from_base() {
    url_.has_opaque_path_ = base_->has_opaque_path_;
    url_.opaque_path_ = base_->opaque_path_;
    url_.path_ = base_->path_;
  }

  const std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Signed so that it can reach -1: the scheme state sets it there to restart, and a step at byte
  // 0 may move it back one.
  long pointer_ = 0;
  std::string buffer_;
  // Set by the first '@' of the authority; a later '@' puts "%40" in front of the next piece of
  // userinfo.
  bool at_sign_seen_ = false;
  // Between '[' and ']' a ':' belongs to an IPv6 address and does not start a port.
  bool inside_brackets_ = false;
  // The first ':' of all the userinfo, across every '@', splits the user name from the password.
  // Any later ':' is encoded into the password as "%3A".
  bool password_token_seen_ = false;
  std::string error_;
};

// Hosts of non-special URLs are parsed as opaque. On success the serialized host replaces
// url_.host_.
bool UrlParser::take_host() {
  Result<std::string> host = parse_host(buffer_, !special());
  if (!host) return fail(host.error());
  url_.host_ = std::move(*host);
  return true;
}

Result<Url> UrlParser::run() {
  const auto size = static_cast<long>(input_.size());
  for (;; ++pointer_) {
    const int c = pointer_ < size
                      ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                      : kEof;
    if (!step(c)) return telvo::fail(error_);
    if (pointer_ >= size) break;
  }
  return url_;
}

bool UrlParser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      return scheme_start(c);
    case State::Scheme:
      return scheme(c);
    case State::NoScheme:
      return no_scheme(c);
    case State::SpecialRelativeOrAuthority:
      // Two slashes lead to the authority, and the second one is skipped. Anything else is read
      // again in Relative: "http:x" against an "http" base resolves like "x".
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::Relative;
        --pointer_;
      }
      return true;
    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return true;
    case State::Relative:
      return relative(c);
    case State::RelativeSlash:
      return relative_slash(c);
    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      // Always goes on to IgnoreSlashes, which then drops any further slashes or backslashes.
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return true;
    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --pointer_;
      }
      return true;
    case State::Authority:
      return authority(c);
    case State::Host:
      return host(c);
    case State::Port:
      return port(c);
    case State::File:
      return file(c);
    case State::FileSlash:
      return file_slash(c);
    case State::FileHost:
      return file_host(c);
    case State::PathStart:
      return path_start(c);
    case State::Path:
      return path(c);
    case State::OpaquePath:
      return opaque_path(c);
    case State::Query:
      return query(c);
    case State::Fragment:
      // The state that entered Fragment has already set fragment_ to "", and the end adds nothing.
      if (c != kEof) {
        const char byte = static_cast<char>(c);
        percent_encode_append(std::string_view(&byte, 1), EncodeSet::Fragment, *url_.fragment_);
      }
      return true;
  }
  return true;
}

bool UrlParser::scheme_start(int c) {
  if (is_ascii_alpha(c)) {
    // The scheme is lower-cased as it is collected: "HTTP:" gives "http".
    buffer_ += to_lower(c);
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --pointer_;
  }
  return true;
}

bool UrlParser::scheme(int c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += to_lower(c);
    return true;
  }
  if (c != ':') {
    // Not a scheme after all: start over without one.
    buffer_.clear();
    state_ = State::NoScheme;
    // The buffer is cleared, and -1 plus the loop's increment restarts at byte 0 in NoScheme, so
    // "foo/bar" is read as a relative reference.
    pointer_ = -1;
    return true;
  }
  url_.scheme_ = std::move(buffer_);
  buffer_.clear();
  if (url_.scheme_ == "file") {
    state_ = State::File;
  } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
    state_ = State::SpecialRelativeOrAuthority;
  } else if (special()) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (remaining().starts_with('/')) {
    state_ = State::PathOrAuthority;
    ++pointer_;
  } else {
    // Anything else, such as "mailto:a", gets an opaque path.
    url_.has_opaque_path_ = true;
    state_ = State::OpaquePath;
  }
  return true;
}

bool UrlParser::no_scheme(int c) {
  if (!base_) return fail(kRelativeWithoutBase);
  if (base_->has_opaque_path_) {
    // Against an opaque-path base only a fragment-only reference works: "#x" keeps the base's path
    // and query.
    if (c != '#') return fail(kRelativeWithOpaqueBase);
    url_.scheme_ = base_->scheme_;
    copy_path_from_base();
    url_.query_ = base_->query_;
    url_.fragment_ = "";
    state_ = State::Fragment;
    return true;
  }
  // The byte is read again in File or Relative, depending on the base's scheme.
  state_ = base_->scheme_ == "file" ? State::File : State::Relative;
  --pointer_;
  return true;
}

bool UrlParser::relative(int c) {
  url_.scheme_ = base_->scheme_;
  if (c == '/' || (special() && c == '\\')) {
    state_ = State::RelativeSlash;
    return true;
  }
  copy_authority_from_base();
  copy_path_from_base();
  url_.query_ = base_->query_;
  if (c == '?') {
    url_.query_ = "";
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment_ = "";
    state_ = State::Fragment;
  } else if (c != kEof) {
    url_.query_.reset();
    shorten_path();
    state_ = State::Path;
    --pointer_;
  }
  return true;
}

bool UrlParser::relative_slash(int c) {
  // After one slash, a second one starts an authority. Any other byte is read as path on the
  // base's authority, so "/x" keeps the base's host.
  if (special() && (c == '/' || c == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::Authority;
  } else {
    copy_authority_from_base();
    state_ = State::Path;
    --pointer_;
  }
  return true;
}

bool UrlParser::authority(int c) {
  if (c == '@') {
    // A second '@' shows that the first was part of the userinfo. Since '%' is not in the Userinfo
    // set, the inserted "%40" stays as written, and "a@b@h" gives the user "a%40b".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char byte : buffer_) {
      if (byte == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
      percent_encode_append(std::string_view(&byte, 1), EncodeSet::Userinfo, target);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
    // Rewinds to the start of the host text. With buffer "h.com" at '/', the pointer moves back 6
    // and the increment lands on 'h', so Host parses it again. "u@/" has already failed as an
    // empty host.
    pointer_ -= static_cast<long>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return true;
}

bool UrlParser::host(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail(kEmptyHost);
    if (!take_host()) return false;
    buffer_.clear();
    state_ = State::Port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    // The terminator is given back so that PathStart sees it. Only special schemes refuse an empty
    // host here.
    --pointer_;
    if (special() && buffer_.empty()) return fail(kEmptyHost);
    if (!take_host()) return false;
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
  }
  return true;
}

bool UrlParser::port(int c) {
  if (is_ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (c != kEof && c != '/' && c != '?' && c != '#' && !(special() && c == '\\')) {
    return fail(kInvalidPort);
  }
  if (!buffer_.empty()) {
    std::uint32_t value = 0;
    for (char digit : buffer_) {
      // Checked after each digit, so the value never overflows: "65536" fails at its last digit,
      // and "0080" gives 80.
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
      if (value > 65535) return fail(kInvalidPort);
    }
    const auto port = static_cast<std::uint16_t>(value);
    if (default_port(url_.scheme_) == port) {
      url_.port_.reset();
    } else {
      url_.port_ = port;
    }
    buffer_.clear();
  }
  state_ = State::PathStart;
  --pointer_;
  return true;
}

bool UrlParser::file(int c) {
  url_.scheme_ = "file";
  // A file URL starts with an empty host, which a file base may replace.
  url_.host_ = "";
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
    return true;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    copy_path_from_base();
    url_.query_ = base_->query_;
    if (c == '?') {
      url_.query_ = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query_.reset();
      if (!starts_with_windows_drive_letter(rest())) {
        shorten_path();
      } else {
        url_.path_.clear();
      }
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }
  state_ = State::Path;
  --pointer_;
  return true;
}

bool UrlParser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
    return true;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
        is_normalized_windows_drive_letter(base_->path_.front())) {
      url_.path_.push_back(base_->path_.front());
    }
  }
  state_ = State::Path;
  --pointer_;
  return true;
}

bool UrlParser::file_host(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += static_cast<char>(c);
    return true;
  }
  --pointer_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/": the drive letter starts the path (the buffer stays and
    // becomes its first segment).
    state_ = State::Path;
  } else if (buffer_.empty()) {
    url_.host_ = "";
    state_ = State::PathStart;
  } else {
    if (!take_host()) return false;
    // "localhost" is serialized as the empty host.
    if (*url_.host_ == "localhost") url_.host_ = "";
    buffer_.clear();
    state_ = State::PathStart;
  }
  return true;
}

bool UrlParser::path_start(int c) {
  if (special()) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    url_.query_ = "";
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment_ = "";
    state_ = State::Fragment;
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --pointer_;
  }
  return true;
}

bool UrlParser::path(int c) {
  // A backslash separates segments only in special URLs; elsewhere it stays in the segment
  // unencoded.
  const bool slash = c == '/' || (special() && c == '\\');
  if (c != kEof && !slash && c != '?' && c != '#') {
    const char byte = static_cast<char>(c);
    percent_encode_append(std::string_view(&byte, 1), EncodeSet::Path, buffer_);
    return true;
  }
  // ".." pops the last segment. When it ends the path, with no slash after it, an empty segment is
  // added, so "/a/b/.." gives "/a/"; "/a/." gives "/a/" too.
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!slash) url_.path_.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) url_.path_.emplace_back();
  } else {
    // Only the first segment of a file path is normalized: "C|" becomes "C:".
    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path_.push_back(buffer_);
  }
  buffer_.clear();
  if (c == '?') {
    url_.query_ = "";
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment_ = "";
    state_ = State::Fragment;
  }
  return true;
}

bool UrlParser::opaque_path(int c) {
  if (c == '?') {
    url_.query_ = "";
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment_ = "";
    state_ = State::Fragment;
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded, so that it
    // survives their removal.
    const std::string_view next = remaining();
    // "foo:a ?q" gives the opaque path "a%20", while "foo:a b" keeps the space.
    url_.opaque_path_ += next.starts_with('?') || next.starts_with('#') ? "%20" : " ";
  } else if (c != kEof) {
    const char byte = static_cast<char>(c);
    // An opaque path encodes only C0 controls, DEL and non-ASCII bytes.
    percent_encode_append(std::string_view(&byte, 1), EncodeSet::C0Control, url_.opaque_path_);
  }
  return true;
}

bool UrlParser::query(int c) {
  if (c == '#') {
    url_.fragment_ = "";
    state_ = State::Fragment;
  } else if (c != kEof) {
    const char byte = static_cast<char>(c);
    // Special URLs also encode "'" in the query.
    percent_encode_append(std::string_view(&byte, 1),
                          special() ? EncodeSet::SpecialQuery : EncodeSet::Query, *url_.query_);
  }
  return true;
}

void UrlParser::shorten_path() {
  if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
      is_normalized_windows_drive_letter(url_.path_.front())) {
    return;
  }
  if (!url_.path_.empty()) url_.path_.pop_back();
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Each call builds a fresh parser, so no state carries over from one parse to the next.
  return UrlParser(input, base).run();
}

}  // namespace telvo::url
