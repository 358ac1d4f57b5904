// What the script in a CRM page reports about the page's look: its colour
// scheme, a few of its colours and its font. Every field is optional; JSON
// null counts as absent and unknown keys are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace telvo::theme {

struct PageReport {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> scheme;  // only "light" and "dark" are used
  std::optional<std::string> general_theme;
  std::optional<std::string> grid_palette;
  std::optional<std::string> font_family;
  std::optional<std::string> font_size;  // a CSS length such as "13px"
  // Colour texts by name ("bg", "panel", "border", "text", "text_muted",
  // "accent", "success", "danger"; other names are carried but unused).
  std::optional<std::map<std::string, std::string>> colors;

  friend bool operator==(const PageReport&, const PageReport&) = default;
};

// Reads a report from the page's JSON value. A value that is not an object,
// or a member of the wrong type (a colour that is not a string, for example),
// fails with the reason, which names "struct PageReport" when the value itself
// is not an object.
Result<PageReport> parse_page_report(const nlohmann::ordered_json& value);

}  // namespace telvo::theme
