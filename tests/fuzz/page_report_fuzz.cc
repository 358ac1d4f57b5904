// libFuzzer target for the page-report reader and the theme a report gives:
// any bytes go in as the JSON text of the `report_page_state` argument. The
// reader must not crash and must say why it refuses; a usable report must
// give a theme whose colours are "#rrggbb" texts, whose text stays readable
// on its panel, whose font stays safe for the bar's CSS, and which the theme
// cache writes and reads back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "log/utf8.h"
#include "theme/color.h"
#include "theme/page_report.h"
#include "theme/theme.h"
#include "theme/theme_report.h"

namespace {

using telvo::fuzz::check;
using telvo::fuzz::is_color_text;

using namespace telvo::theme;

// The JSON type the reader takes: the one the command parses the page's
// arguments into.
template <typename Json>
Json json_taken_by(telvo::Result<PageReport> (*)(const Json&));
using ReportJson = decltype(json_taken_by(&parse_page_report));

constexpr std::string_view kGenericFamilies = "ui-sans-serif, system-ui, sans-serif";

// The cleaned family goes into the bar's CSS: it must be text, and its ASCII
// must be letters, digits and the few separators a family list needs, so
// that nothing in it can end the declaration or open another.
void check_font_family(const std::string& family) {
  check(telvo::log::is_valid_utf8(family));
  check(family.ends_with(kGenericFamilies));
  check(trim_white_space(family).size() == family.size());
  for (const char c : family) {
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == ',' || c == '-' || c == '_' || c == '\'' || c == '"';
    check(ok);
  }
}

void check_font_size(float size) { check(!std::isnan(size) && size >= 10.0f && size <= 16.0f); }

float contrast(const std::string& a, const std::string& b) {
  return contrast_ratio(relative_luminance(*parse_color_over(a, kBlack)),
                        relative_luminance(*parse_color_over(b, kBlack)));
}

// A text colour is the reported one when that reads on the panel, else white
// or the dark text colour.
void check_readable(const std::string& text, const std::string& panel, float minimum) {
  check(text == "#ffffff" || text == "#111111" || contrast(text, panel) >= minimum);
}

bool parses(const PageReport& report, const std::string& name) {
  if (!report.colors) return false;
  const auto found = report.colors->find(name);
  return found != report.colors->end() && parse_css_color(found->second).has_value();
}

void check_theme(const PageReport& report) {
  const std::optional<Theme> theme = theme_from_report(report);
  const bool usable = (report.scheme == "light" || report.scheme == "dark") &&
                      parses(report, "bg") && parses(report, "accent");
  check(theme.has_value() == usable);
  if (!theme) return;

  check(theme->source == ThemeSource::Crm);
  check(theme->scheme == (report.scheme == "light" ? ThemeScheme::Light : ThemeScheme::Dark));
  for (const std::string* colour :
       {&theme->bg, &theme->panel, &theme->border, &theme->text, &theme->text_muted, &theme->accent,
        &theme->accent_text, &theme->danger, &theme->success}) {
    check(is_color_text(*colour));
  }
  check(theme->accent_text == "#ffffff" || theme->accent_text == "#111111");
  check_readable(theme->text, theme->panel, 4.5f);
  check_readable(theme->text_muted, theme->panel, 3.0f);
  if (report.font_family && !trim_white_space(*report.font_family).empty()) {
    check_font_family(theme->font_family);
  }
  check_font_size(theme->font_size_px);

  // The theme cache writes the theme and must read it back as it was.
  const auto json = theme_json(*theme);
  check(json.has_value());
  const auto back = parse_theme_json(*json);
  check(back.has_value() && *back == *theme);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ReportJson value = ReportJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;

  const auto report = parse_page_report(value);
  if (!value.is_object()) {
    check(!report && report.error().find("struct PageReport") != std::string::npos);
  }
  if (!report) {
    check(!report.error().empty());
    return 0;
  }

  // Every text member comes through as the page sent it.
  for (const auto& [key, field] :
       {std::pair{"title", &report->title}, std::pair{"url", &report->url},
        std::pair{"scheme", &report->scheme}, std::pair{"general_theme", &report->general_theme},
        std::pair{"grid_palette", &report->grid_palette},
        std::pair{"font_family", &report->font_family},
        std::pair{"font_size", &report->font_size}}) {
    const auto found = value.find(key);
    const bool present = found != value.end() && !found->is_null();
    check(field->has_value() == present);
    if (present) check(**field == found->get<std::string>());
  }

  if (report->font_family) check_font_family(clean_font_family(*report->font_family));
  if (report->font_size) check_font_size(font_size_from_report(*report->font_size));
  check_theme(*report);
  return 0;
}
