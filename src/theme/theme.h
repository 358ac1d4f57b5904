// The colour theme of the window bar: the record, its JSON form (the "theme"
// push, the bar's boot payload and the theme cache), the built-in themes and
// the desktop's accent colours.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "theme/color.h"

namespace telvo::theme {

// Where a theme's colours came from.
enum class ThemeSource : std::uint8_t { Crm = 0, Os = 1, Fallback = 2 };

enum class ThemeScheme : std::uint8_t { Light = 0, Dark = 1 };

struct Theme {
  ThemeSource source = ThemeSource::Fallback;
  ThemeScheme scheme = ThemeScheme::Dark;
  std::string bg;
  std::string panel;  // raised surfaces: selected tab, hovered buttons, colour strip
  std::string border;
  std::string text;
  std::string text_muted;
  std::string accent;
  std::string accent_text;  // text drawn on the accent colour
  std::string danger;
  std::string success;
  std::string font_family;  // a CSS font-family list
  float font_size_px = 13.0f;

  friend bool operator==(const Theme&, const Theme&) = default;
};

inline constexpr std::string_view kFallbackFontFamily =
    "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif";
inline constexpr float kFallbackFontSizePx = 13.0f;

// JSON names: "crm", "os", "fallback"; "light", "dark".
std::string_view theme_source_json_name(ThemeSource source);
std::string_view theme_scheme_json_name(ThemeScheme scheme);

// Names as the log writes them: "Crm", "Os", "Fallback"; "Light", "Dark".
std::string_view theme_source_variant_name(ThemeSource source);
std::string_view theme_scheme_variant_name(ThemeScheme scheme);

// The value for a JSON name (exact match), or nothing.
std::optional<ThemeSource> theme_source_variant(std::string_view name);
std::optional<ThemeScheme> theme_scheme_variant(std::string_view name);

// Reads a source or scheme member: its JSON name as a string, or an object
// whose only key is the name and whose value is null. A failure's text
// lists the expected names.
Result<ThemeSource> parse_theme_source(const nlohmann::ordered_json& value);
Result<ThemeScheme> parse_theme_scheme(const nlohmann::ordered_json& value);

// A reader's error for an unexpected JSON value: "invalid type: <value>,
// expected <expected>", the value named as "null", "boolean `true`",
// "string \"x\"", "integer `3`", "map", ...
std::string json_invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

// Appends font_size_px as JSON: the shortest form that reads back as the same
// 32-bit float, with ".0" after whole numbers (13.0), or null when the value
// is infinite or not a number.
void write_font_size_px(std::string& out, float value);

// One compact JSON object with the 13 members in field order. Fails only
// when a text field is not valid UTF-8, saying which.
Result<std::string> theme_json(const Theme& theme);

// The same object as a JSON value (the bar's start payload carries it); the
// font size is the number theme_json writes. Fails as theme_json does.
Result<nlohmann::ordered_json> theme_value(const Theme& theme);

// Reads a theme written by theme_json: one JSON object holding all 13 keys
// in any order, followed by nothing but white space. Any error makes the
// whole text unusable; the failure gives the reason.
Result<Theme> parse_theme_json(std::string_view text);

// The built-in theme of a scheme. accent_text is computed from the accent.
Theme fallback_theme(ThemeScheme scheme);

// The names gsettings prints for org.gnome.desktop.interface accent-color,
// with their (opaque) colours.
struct DesktopAccent {
  std::string_view name;
  std::string_view accent;
};

inline constexpr std::array<DesktopAccent, 9> kDesktopAccents = {{
    {"blue", "#3584e4"},
    {"teal", "#2190a4"},
    {"green", "#3a944a"},
    {"yellow", "#c88800"},
    {"orange", "#ed5b00"},
    {"red", "#e62d42"},
    {"pink", "#d56199"},
    {"purple", "#9141ac"},
    {"slate", "#6f8396"},
}};

// The desktop accent of a name (exact, case-sensitive match), or nothing.
const DesktopAccent* find_desktop_accent(std::string_view name);

}  // namespace telvo::theme
