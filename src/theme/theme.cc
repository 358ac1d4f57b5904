/*
 * Converts Theme records to and from their JSON form and gives their enums' names. Writing goes
 * either through theme_json, a string built by hand, or through theme_value, an nlohmann value.
 * Both take the ten string members from text_fields and the size from write_font_size_px, so their
 * keys, order and numbers agree, and both refuse text that is not valid UTF-8. parse_theme_json
 * reads the object back, using parse_variant for source and scheme and json_invalid_type for its
 * messages. fallback_theme builds the built-in colours, and find_desktop_accent searches
 * kDesktopAccents.
 */
#include "theme/theme.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "log/utf8.h"

namespace telvo::theme {
namespace {

// The order here is also the order in which an unknown-variant error lists the names.
constexpr std::array<std::pair<std::string_view, ThemeSource>, 3> kSourceNames = {{
    {"crm", ThemeSource::Crm},
    {"os", ThemeSource::Os},
    {"fallback", ThemeSource::Fallback},
}};

constexpr std::array<std::pair<std::string_view, ThemeScheme>, 2> kSchemeNames = {{
    {"light", ThemeScheme::Light},
    {"dark", ThemeScheme::Dark},
}};

// A unit variant given as its name, or as {"name": null}.
template <typename Enum, std::size_t N>
Result<Enum> parse_variant(const nlohmann::ordered_json& value,
                           const std::array<std::pair<std::string_view, Enum>, N>& names,
                           std::string_view enum_name) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // The object form, e.g. {"dark": null}, gives its single key as the name.
    name = value.begin().key();
  } else if (value.is_object() && value.size() == 1) {
    // A one-key object whose value is not null is reported against that value, not the whole
    // object.
    return fail(json_invalid_type(value.begin().value(), "unit variant"));
  } else {
    return fail(json_invalid_type(value, "enum " + std::string(enum_name)));
  }
  for (const auto& [known, variant] : names) {
    if (known == name) return variant;
  }
  // An unknown name lists every known one in table order, e.g. unknown variant `grey`, expected
  // one of `light`, `dark`.
  std::string message = "unknown variant `" + name + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i].first) + "`";
  }
  return fail(message);
}

// Appends `text` as a JSON string; false when it is not valid UTF-8.
bool write_json_string(std::string& out, std::string_view text) {
  // Checked before anything is appended, so out is left untouched when this returns false.
  if (!log::is_valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

// How an unexpected JSON value is named in a reader's error.
std::string json_value_description(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "null";
    case nlohmann::ordered_json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::ordered_json::value_t::string:
      // The string is shown quoted and escaped as JSON, and the replace handler substitutes
      // invalid UTF-8 instead of throwing.
      return "string " +
             value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::ordered_json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::ordered_json::value_t::array:
      return "sequence";
    case nlohmann::ordered_json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

// For example, the number 3 where a string was expected gives: invalid type: integer `3`, expected
// a string.
std::string json_invalid_type(const nlohmann::ordered_json& value, std::string_view expected) {
  return "invalid type: " + json_value_description(value) + ", expected " + std::string(expected);
}

std::string_view theme_source_json_name(ThemeSource source) {
  switch (source) {
    case ThemeSource::Crm:
      return "crm";
    case ThemeSource::Os:
      return "os";
    case ThemeSource::Fallback:
      // Fallback and any value outside the enum both fall through to fallback.
      break;
  }
  return "fallback";
}

std::string_view theme_scheme_json_name(ThemeScheme scheme) {
  // Any value other than Light is named dark.
  return scheme == ThemeScheme::Light ? "light" : "dark";
}

std::string_view theme_source_variant_name(ThemeSource source) {
  switch (source) {
    case ThemeSource::Crm:
      return "Crm";
    case ThemeSource::Os:
      return "Os";
    case ThemeSource::Fallback:
      break;
  }
  return "Fallback";
}

std::string_view theme_scheme_variant_name(ThemeScheme scheme) {
  return scheme == ThemeScheme::Light ? "Light" : "Dark";
}

std::optional<ThemeSource> theme_source_variant(std::string_view name) {
  for (const auto& [known, source] : kSourceNames) {
    if (known == name) return source;
  }
  return std::nullopt;
}

// The match is exact and case-sensitive, so Dark or " dark" gives nothing.
std::optional<ThemeScheme> theme_scheme_variant(std::string_view name) {
  for (const auto& [known, scheme] : kSchemeNames) {
    if (known == name) return scheme;
  }
  return std::nullopt;
}

Result<ThemeSource> parse_theme_source(const nlohmann::ordered_json& value) {
  return parse_variant(value, kSourceNames, "ThemeSource");
}

Result<ThemeScheme> parse_theme_scheme(const nlohmann::ordered_json& value) {
  return parse_variant(value, kSchemeNames, "ThemeScheme");
}

void write_font_size_px(std::string& out, float value) {
  // NaN and both infinities have no JSON number form.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits, then laid out without an exponent for
  // ordinary magnitudes: 13.0, 12.5, 0.001, 1e30, 1.5e-7.
  char buffer[32];
  // Scientific format without a precision gives the shortest digits that read back as the same
  // float, e.g. 12.5f gives 1.25e+01.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // digits is the mantissa without its point, e.g. 1.25 gives 125.
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  // atoi accepts the sign and the leading zeros, so e+01 gives 1 and e-07 gives -7.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // For 12.5f: digits 125, length 3 and exponent 1, so k = -1 and kk = 2.
  const int k = exponent - (length - 1);  // value = digits × 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  // Whole numbers with at most 13 digits get zeros and .0: 13 has digits 13 and k 0, giving 13.0;
  // zero gives 0.0 the same way.
  if (k >= 0 && kk <= 13) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 13) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

namespace {

// The text members after source and scheme, in the theme's JSON order; of a
// const theme or of one being read.
template <typename AnyTheme>
std::array<std::pair<std::string_view, decltype(&std::declval<AnyTheme&>().bg)>, 10> text_fields(
    AnyTheme& theme) {
  // Pointers into theme, valid only while theme lives. With a const theme the pointers are const;
  // with a mutable one parse_theme_json writes through them. One list keeps the writer and the
  // reader on the same keys and order.
  return {{
      {"bg", &theme.bg},
      {"panel", &theme.panel},
      {"border", &theme.border},
      {"text", &theme.text},
      {"text_muted", &theme.text_muted},
      {"accent", &theme.accent},
      {"accent_text", &theme.accent_text},
      {"danger", &theme.danger},
      {"success", &theme.success},
      {"font_family", &theme.font_family},
  }};
}

}  // namespace

Result<std::string> theme_json(const Theme& theme) {
  // The source and scheme names are fixed ASCII, so they are written without escaping.
  std::string out = "{\"source\":\"";
  out += theme_source_json_name(theme.source);
  out += "\",\"scheme\":\"";
  out += theme_scheme_json_name(theme.scheme);
  out += '"';
  for (const auto& [key, value] : text_fields(theme)) {
    out += ",\"";
    out += key;
    out += "\":";
    // The first field with invalid UTF-8 fails the whole result, so a partly built string is never
    // returned.
    if (!write_json_string(out, *value)) {
      return fail("the field " + std::string(key) + " is not valid UTF-8");
    }
  }
  out += ",\"font_size_px\":";
  write_font_size_px(out, theme.font_size_px);
  out += '}';
  return out;
}

Result<nlohmann::ordered_json> theme_value(const Theme& theme) {
  nlohmann::ordered_json value;
  value["source"] = theme_source_json_name(theme.source);
  value["scheme"] = theme_scheme_json_name(theme.scheme);
  for (const auto& [key, text] : text_fields(theme)) {
    if (!log::is_valid_utf8(*text)) {
      return fail("the field " + std::string(key) + " is not valid UTF-8");
    }
    value[std::string(key)] = *text;
  }
  std::string font_size;
  // The size goes through its text form, so the stored double is the shortest decimal, e.g. 0.1f
  // becomes 0.1 and not the float's binary value widened to double.
  write_font_size_px(font_size, theme.font_size_px);
  // The same shortest form, as a number (from_chars keeps to the C locale).
  double size = 0;
  // from_chars cannot read null, which the writer gives for NaN and infinities, so those become
  // JSON null.
  if (std::from_chars(font_size.data(), font_size.data() + font_size.size(), size).ec ==
      std::errc()) {
    value["font_size_px"] = size;
  } else {
    value["font_size_px"] = nullptr;
  }
  return value;
}

Result<Theme> parse_theme_json(std::string_view text) {
  // The JSON grammar has no byte order mark; the parser would skip one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  nlohmann::ordered_json value;
  try {
    // By default parse requires the whole text to be one value with only white space around it, so
    // trailing data throws and becomes the failure text.
    value = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(e.what());
  }
  if (!value.is_object()) return fail(json_invalid_type(value, "struct Theme"));
  // Looks up one key; a missing key fails by name, and keys a theme does not have are ignored.
  const auto member = [&](const char* key) -> Result<const nlohmann::ordered_json*> {
    const auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    return &*it;
  };

  Theme theme;
  // Members are read in field order, so when several are bad, the earliest field's error is the
  // one reported.
  const auto source = member("source");
  if (!source) return source.failure();
  const auto source_value = parse_theme_source(**source);
  if (!source_value) return source_value.failure();
  theme.source = *source_value;

  const auto scheme = member("scheme");
  if (!scheme) return scheme.failure();
  const auto scheme_value = parse_theme_scheme(**scheme);
  if (!scheme_value) return scheme_value.failure();
  theme.scheme = *scheme_value;

  for (const auto& [key, field] : text_fields(theme)) {
    const auto text_value = member(std::string(key).c_str());
    if (!text_value) return text_value.failure();
    // Only strings are accepted, e.g. a null gives: invalid type: null, expected a string.
    if (!(*text_value)->is_string()) return fail(json_invalid_type(**text_value, "a string"));
    *field = (*text_value)->get<std::string>();
  }

  const auto size = member("font_size_px");
  if (!size) return size.failure();
  // Floating values are narrowed from double; integer values, signed or unsigned, are converted
  // straight to float, e.g. 13 becomes 13.0f.
  if ((*size)->is_number_float()) {
    theme.font_size_px = static_cast<float>((*size)->get<double>());
  } else if ((*size)->is_number()) {
    theme.font_size_px = (*size)->get<float>();
  } else {
    // Strings, booleans, null, arrays and objects fail here with the expectation f32.
    return fail(json_invalid_type(**size, "f32"));
  }
  return theme;
}

// Only the surface and text colours depend on the scheme; accent, danger, success and the font are
// shared by both.
Theme fallback_theme(ThemeScheme scheme) {
  const bool dark = scheme == ThemeScheme::Dark;
  constexpr std::string_view kAccent = "#f59f0b";
  Theme theme;
  theme.source = ThemeSource::Fallback;
  theme.scheme = scheme;
  theme.bg = dark ? "#101010" : "#eef2f7";
  theme.panel = dark ? "#2f2f2f" : "#ffffff";
  theme.border = dark ? "#454545" : "#94a3b8";
  theme.text = dark ? "#f7f9fc" : "#0f172a";
  theme.text_muted = dark ? "#c7d2e2" : "#5b6478";
  theme.accent = kAccent;
  // accent_text is derived from the accent parsed over black, or from black itself if that parse
  // fails.
  theme.accent_text = readable_text_color(parse_color_over(kAccent, kBlack).value_or(kBlack));
  theme.danger = "#ee5a5a";
  theme.success = "#40d67c";
  theme.font_family = kFallbackFontFamily;
  theme.font_size_px = kFallbackFontSizePx;
  return theme;
}

// A linear search; the returned pointer refers to the inline constexpr table, which has static
// storage, so it never dangles.
const DesktopAccent* find_desktop_accent(std::string_view name) {
  for (const DesktopAccent& accent : kDesktopAccents) {
    if (accent.name == name) return &accent;
  }
  return nullptr;
}

}  // namespace telvo::theme
