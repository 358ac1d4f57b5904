#include "shell/downloads/download_name.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "log/utf8.h"

namespace telvo::shell {
namespace {

// A last dotted part longer than this is part of the name, not an extension.
constexpr std::size_t kMaxExtensionBytes = 32;
// Compressed archives keep ".tar" with their extension: "arsiv (1).tar.gz".
constexpr std::string_view kTarPart = ".tar";
constexpr char32_t kReplacement = U'\uFFFD';

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool ends_with_tar(std::string_view stem) {
  if (stem.size() <= kTarPart.size()) return false;
  const std::string_view tail = stem.substr(stem.size() - kTarPart.size());
  return std::equal(tail.begin(), tail.end(), kTarPart.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

// Where the extension starts (name.size() when there is none): the last
// dotted part of one to kMaxExtensionBytes bytes after a non-empty stem,
// with ".tar" before it.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return name.size();
  if (name.size() - dot > kMaxExtensionBytes) return name.size();
  const std::string_view stem = name.substr(0, dot);
  if (ends_with_tar(stem)) return dot - kTarPart.size();
  return dot;
}

// The longest start of `text` of at most `limit` bytes that ends on a
// character boundary (the text is valid UTF-8).
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    log::next_code_point(text, pos);
    if (pos > limit) break;
    end = pos;
  }
  return text.substr(0, end);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  const std::size_t separator = suggested.find_last_of("/\\");
  if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);

  std::string name;
  std::size_t pos = 0;
  while (pos < suggested.size()) {
    const std::optional<char32_t> c = log::next_code_point(suggested, pos);
    if (c && is_control(*c)) continue;
    if (name.empty() && c == U'.') continue;
    append_utf8(name, c.value_or(kReplacement));
  }
  if (name.empty()) return std::string(kDownloadFallbackName);
  return numbered_download_name(name, 0);
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  const std::size_t ext_at = extension_start(name);
  const std::string_view extension = name.substr(ext_at);
  const std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  const std::size_t room = kDownloadNameMaxBytes - extension.size() - number.size();
  std::string result(cut_at_boundary(name.substr(0, ext_at), room));
  result += number;
  result += extension;
  return result;
}

}  // namespace telvo::shell
