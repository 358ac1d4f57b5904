/*
 * Turns a CRM page's report into a Theme. theme_from_report picks the scheme, starts from that
 * scheme's built-in theme, and overrides it with each reported colour that parses, composited over
 * white or black. The text colours are then held to a minimum contrast against the panel.
 * clean_font_family and font_size_from_report bound the font values the page sends.
 */
#include "theme/theme_report.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "log/utf8.h"
#include "theme/color.h"

namespace telvo::theme {
namespace {

// Counts kept code points, not bytes, so the limit is the same for any script.
constexpr std::size_t kMaxFontFamilyChars = 200;
constexpr std::string_view kGenericFamilies = "ui-sans-serif, system-ui, sans-serif";
constexpr float kMinFontSizePx = 10.0f;
constexpr float kMaxFontSizePx = 16.0f;

// Minimum contrast of the text colours with the panel colour.
constexpr float kTextContrast = 4.5f;
constexpr float kMutedTextContrast = 3.0f;

// Letters and digits are judged by GLib's Unicode tables; anything else, such as a semicolon, a
// brace or a parenthesis, is dropped.
bool kept_in_font_family(char32_t c) {
  switch (c) {
    case ' ':
    case ',':
    case '-':
    case '_':
    case '\'':
    case '"':
      return true;
    default:
      return g_unichar_isalnum(static_cast<gunichar>(c));
  }
}

std::string_view trim_trailing_commas(std::string_view text) {
  while (text.ends_with(',')) text.remove_suffix(1);
  return text;
}

// The reported colour of `name` over the canvas; nothing when the report has
// no such colour or it does not parse.
std::optional<PackedColor> reported_color(const PageReport& report, const std::string& name,
                                          PackedColor canvas) {
  if (!report.colors) return std::nullopt;
  const auto found = report.colors->find(name);
  if (found == report.colors->end()) return std::nullopt;
  return parse_color_over(found->second, canvas);
}

}  // namespace

std::string clean_font_family(std::string_view family) {
  std::string kept;
  std::size_t count = 0;
  std::size_t pos = 0;
  // Only kept code points count toward the 200, so dropped characters never shorten the result.
  while (pos < family.size() && count < kMaxFontFamilyChars) {
    const std::size_t start = pos;
    const auto code = log::next_code_point(family, pos);
    if (!code || !kept_in_font_family(*code)) continue;
    kept.append(family.substr(start, pos - start));
    ++count;
  }
  // White space is trimmed on both sides of the comma trim: "Inter ,  " becomes "Inter ,", then
  // "Inter ", then Inter, giving Inter, ui-sans-serif, system-ui, sans-serif.
  const std::string_view cleaned = trim_white_space(trim_trailing_commas(trim_white_space(kept)));
  if (cleaned.empty()) return std::string(kGenericFamilies);
  std::string result(cleaned);
  result += ", ";
  result += kGenericFamilies;
  return result;
}

float font_size_from_report(std::string_view font_size) {
  std::string_view text = trim_white_space(font_size);
  while (text.ends_with("px")) text.remove_suffix(2);
  const std::optional<float> value = parse_number(trim_white_space(text));
  if (!value || std::isnan(*value)) return kFallbackFontSizePx;
  // Held within 10..16: 20px gives 16 and 9.5 gives 10. Infinities are also clamped to a bound, so
  // only NaN and text that is not a number give 13.
  return std::min(std::max(*value, kMinFontSizePx), kMaxFontSizePx);
}

std::optional<Theme> theme_from_report(const PageReport& report) {
  if (!report.scheme) return std::nullopt;
  std::optional<ThemeScheme> scheme;
  // Only an exact match counts, so Dark or " light" refuses the report.
  if (*report.scheme == "light") scheme = ThemeScheme::Light;
  if (*report.scheme == "dark") scheme = ThemeScheme::Dark;
  if (!scheme) return std::nullopt;

  // Every reported colour is composited over the canvas, never over another
  // reported colour.
  const PackedColor canvas = *scheme == ThemeScheme::Light ? kWhite : kBlack;
  const std::optional<PackedColor> bg = reported_color(report, "bg", canvas);
  const std::optional<PackedColor> accent = reported_color(report, "accent", canvas);
  // bg and accent are required; every other colour falls back to the built-in theme.
  if (!bg || !accent) return std::nullopt;

  Theme theme = fallback_theme(*scheme);
  theme.source = ThemeSource::Crm;
  theme.bg = color_text(*bg);
  theme.accent = color_text(*accent);
  theme.accent_text = readable_text_color(*accent);

  // Each of these keeps its built-in value when it is missing or does not parse.
  for (auto [name, field] :
       {std::pair{"panel", &theme.panel}, std::pair{"border", &theme.border},
        std::pair{"danger", &theme.danger}, std::pair{"success", &theme.success}}) {
    if (auto colour = reported_color(report, name, canvas)) *field = color_text(*colour);
  }

  // Text stands on the panel, reported or built-in.
  const PackedColor surface = parse_color_over(theme.panel, canvas).value_or(canvas);
  // A reported text colour is adjusted to reach kTextContrast against the panel; without one, a
  // readable colour is derived from the panel.
  if (auto text = reported_color(report, "text", canvas)) {
    theme.text = color_text(ensure_contrast(*text, surface, kTextContrast));
  } else {
    theme.text = readable_text_color(surface);
  }
  if (auto muted = reported_color(report, "text_muted", canvas)) {
    theme.text_muted = color_text(ensure_contrast(*muted, surface, kMutedTextContrast));
  } else {
    // Without a reported muted colour, muted text equals the main text and so shares its contrast.
    theme.text_muted = theme.text;
  }

  // A blank family keeps the built-in family rather than becoming only the generic families.
  if (report.font_family && !trim_white_space(*report.font_family).empty()) {
    theme.font_family = clean_font_family(*report.font_family);
  }
  if (report.font_size) theme.font_size_px = font_size_from_report(*report.font_size);
  return theme;
}

}  // namespace telvo::theme
