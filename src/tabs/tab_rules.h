// Small rules about tabs that need no web view.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/labels.h"
#include "tabs/tab_state.h"
#include "url/url.h"

namespace telvo::tabs {

// Trims, drops one trailing " - OnlyOffice", keeps 200 characters.
std::string normalize_page_title(std::string_view title);

// The content-tab test lives with the labels (state/labels.h).
using labels::is_content_tab;

// The chat and mail tabs' address: the CRM address with the path "/chat" or
// "/mail" and no query or fragment; none for the other kinds.
std::optional<url::Url> fixed_tab_url(TabKind kind, const url::Url& crm_url);

// The page script with its four placeholders filled in for one tab.
std::string page_script_for(std::string_view script, const url::Url& crm_url, TabKind kind);

// The label of a fixed tab; extra tabs take theirs from the counter.
std::string_view fixed_tab_label(TabKind kind);

// Hands out the extra tabs' numbers, 1, 2, 3, ...; a number is never reused.
class ExtraTabCounter {
 public:
  std::uint32_t next() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> next_{1};
};

}  // namespace telvo::tabs
