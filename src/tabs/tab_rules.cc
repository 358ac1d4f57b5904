#include "tabs/tab_rules.h"
#include "state/labels.h"

#include <glib.h>

namespace telvo::tabs {
namespace {

constexpr std::string_view kOnlyOfficeSuffix = " - OnlyOffice";
constexpr std::size_t kMaxTitleChars = 200;

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    if (is_space(static_cast<unsigned char>(*begin))) {
      ++begin;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(begin, end - begin);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c))
      break;
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev) prev = begin;
    gunichar c = g_utf8_get_char_validated(prev, end - prev);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c))
      break;
    end = prev;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string_view tab_kind_name(TabKind kind) {
  switch (kind) {
    case TabKind::Main:
      return "Main";
    case TabKind::Chat:
      return "Chat";
    case TabKind::Mail:
      return "Mail";
    case TabKind::Extra:
      return "Extra";
  }
  return "Extra";
}

std::string_view page_script_tab_name(TabKind kind) {
  switch (kind) {
    case TabKind::Main:
      return labels::kMainTabName;
    case TabKind::Chat:
      return labels::kChatTabName;
    case TabKind::Mail:
      return labels::kMailTabName;
    case TabKind::Extra:
      return labels::kExtraTabName;
  }
  return labels::kExtraTabName;
}

std::string_view fixed_tab_label(TabKind kind) {
  switch (kind) {
    case TabKind::Main:
      return labels::kCrm;
    case TabKind::Chat:
      return labels::kChat;
    case TabKind::Mail:
      return labels::kMail;
    case TabKind::Extra:
      return "";
  }
  return "";
}

std::string normalize_page_title(std::string_view title) {
  std::string_view text = trim(title);
  if (text.ends_with(kOnlyOfficeSuffix)) text.remove_suffix(kOnlyOfficeSuffix.size());
  // Keep the first 200 characters (code points, not bytes).
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t n = 0; n < kMaxTitleChars && p < end; ++n) {
    const char* next = g_utf8_find_next_char(p, end);
    p = next ? next : end;
  }
  return std::string(text.data(), static_cast<std::size_t>(p - text.data()));
}

std::optional<url::Url> fixed_tab_url(TabKind kind, const url::Url& crm_url) {
  std::string_view path;
  if (kind == TabKind::Chat) {
    path = "/chat";
  } else if (kind == TabKind::Mail) {
    path = "/mail";
  } else {
    return std::nullopt;
  }
  if (auto joined = url::Url::parse(path, &crm_url)) return joined;
  return crm_url;
}

std::string page_script_for(std::string_view script, const url::Url& crm_url, TabKind kind) {
  std::string text(script);
  replace_all(text, "__TELVO_ORIGIN__", crm_url.origin());
  replace_all(text, "__TELVO_DIAG__", "false");
  replace_all(text, "__TELVO_PLATFORM__", "linux");
  replace_all(text, "__TELVO_TAB__", page_script_tab_name(kind));
  return text;
}

}  // namespace telvo::tabs
