// The theme that a CRM page's report gives: the page's colours composited
// over the scheme's canvas, on top of the built-in theme of that scheme, with
// text colours kept readable on the panel colour. Pure computation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "theme/page_report.h"
#include "theme/theme.h"

namespace telvo::theme {

// The theme of a report; nothing when the report cannot be used: its scheme
// is not exactly "light" or "dark", or its colours lack a parsable "bg" or
// "accent".
std::optional<Theme> theme_from_report(const PageReport& report);

// The reported font family made safe for the bar's CSS: only letters and
// digits of any script, space, ",", "-", "_", "'" and '"' are kept (at most
// 200 of them), the ends are trimmed of white space and trailing commas, and
// the generic families are appended.
std::string clean_font_family(std::string_view family);

// The reported font size ("13px", "14.5") in pixels, held within 10..16;
// the built-in 13 when it is not a number.
float font_size_from_report(std::string_view font_size);

}  // namespace telvo::theme
