/*
 * Turns CSS colour texts into Rgba values, packs them into opaque 24-bit colours and measures and
 * enforces text contrast. parse_css_color trims the text and hands it, by its start, to the hex,
 * rgb()/rgba() or color(srgb ...) reader; these readers share parse_number, parse_alpha and the
 * two splitters. blend_over then composites over a background, rounding and clamping each channel
 * through channel_byte. relative_luminance, contrast_ratio, readable_text_color and
 * ensure_contrast build on one another in that order and work only on packed colours. No state is
 * shared between calls.
 */
#include "theme/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

#include "log/utf8.h"

namespace telvo::theme {
namespace {

// Matches the code points of the Unicode White_Space property, so no-break space (0xa0) and the
// ideographic space (0x3000) are trimmed as well as ASCII blanks.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects lower_word to be in lower case already; only `text` is folded, and only its ASCII
// letters, so "INF" matches "inf".
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Reads exactly two hex digits, high digit first: "7f" gives 7*16+15 = 127. The caller must pass
// at least two characters, as none is checked.
std::optional<int> hex_pair(std::string_view pair) {
  const auto high = hex_digit(pair[0]);
  const auto low = hex_digit(pair[1]);
  if (!high || !low) return std::nullopt;
  return *high * 16 + *low;
}

// Whether a decimal text that does not fit a float is too large (true) or
// too small (false): the order of magnitude of its leading digit plus its
// exponent decides, as such a text lies far beyond one end of the range.
bool overflows(std::string_view digits) {
  const std::size_t e = digits.find_first_of("eE");
  const std::string_view mantissa = digits.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp_text = digits.substr(e + 1);
    bool negative = false;
    if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
      negative = exp_text[0] == '-';
      exp_text.remove_prefix(1);
    }
    for (char c : exp_text) {
      // Caps the exponent at 10^12 while accumulating, so a very long exponent cannot overflow
      // long long; only the sign of order+exponent matters.
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  // A mantissa of only zeros and points has no leading digit, so it counts as too small.
  if (first == std::string_view::npos) return false;
  // The leading digit stands for 10^order.
  const long long order = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
  // For "1e39", point is 1, first is 0 and order is 0, so 0+39 > 0 gives true (infinity). For
  // "0.0001e-50", point is 1, first is 5 and order is -4, so -54 gives false (zero).
  return order + exponent > 0;
}

}  // namespace

// Walks the text by code points, recording the byte offset of the first non-white code point and
// the offset just past the last one. A code point that fails to decode counts as non-white and is
// kept. An empty or all-white text leaves start at size and end at 0, which gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto code = log::next_code_point(text, pos);
    if (code && is_white_space(*code)) continue;
    if (start == text.size()) start = at;
    end = pos;
  }
  if (start >= end) return text.substr(0, 0);
  return text.substr(start, end - start);
}

// The sign is taken off first because std::from_chars does not accept a leading plus. The words
// inf, infinity and nan are matched here, in any case, before from_chars is tried.
std::optional<float> parse_number(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity")) {
    return negative ? -kInfinity : kInfinity;
  }
  if (equals_ignoring_ascii_case(rest, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // Requiring a digit or point right after the single sign rejects a second sign ("+-5"), which
  // from_chars would otherwise read, and any leading blank.
  if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.')) {
    return std::nullopt;
  }
  float value = 0;
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(rest.data(), end, value, std::chars_format::general);
  // Leftover characters, such as the unit in "10px", make the whole piece fail.
  if (ptr != end) return std::nullopt;
  // On out of range, from_chars leaves `value` untouched, so overflows picks the limit by
  // magnitude: "1e39" becomes infinity and "1e-60" becomes 0, and the sign is applied below.
  if (ec == std::errc::result_out_of_range) {
    value = overflows(rest) ? kInfinity : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// An absent text gives nothing, and "50%" reads 50 and divides it to 0.5. The percent sign must be
// the last non-white character. White space before the sign, as in "50 %", makes parse_number
// fail.
std::optional<float> parse_alpha(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.ends_with('%')) {
    const auto number = parse_number(trimmed.substr(0, trimmed.size() - 1));
    if (!number) return std::nullopt;
    return *number / 100.0f;
  }
  return parse_number(trimmed);
}

// Scans one position past the end so that the last piece is flushed: "255, 0 ,0" gives "255", "0",
// "0". Only commas and ASCII spaces split, so a tab between two numbers stays inside one piece,
// and that piece later fails to parse.
std::vector<std::string_view> next_rgb_component(std::string_view colour_part) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= colour_part.size(); ++i) {
    if (i < colour_part.size() && colour_part[i] != ',' && colour_part[i] != ' ') continue;
    const std::string_view piece = trim_white_space(colour_part.substr(start, i - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = i + 1;
  }
  return pieces;
}

// Unlike next_rgb_component, this drops pieces that do not read as numbers without failing: "1 x 0
// 0.5" gives 1, 0, 0.5. Commas do not split here.
std::vector<float> next_srgb_component(std::string_view colour_part) {
  std::vector<float> numbers;
  std::size_t pos = 0;
  std::size_t piece_start = 0;
  const auto take = [&](std::size_t piece_end) {
    if (piece_end > piece_start) {
      if (auto number = parse_number(colour_part.substr(piece_start, piece_end - piece_start))) {
        numbers.push_back(*number);
      }
    }
  };
  while (pos < colour_part.size()) {
    const std::size_t at = pos;
    const auto code = log::next_code_point(colour_part, pos);
    if (code && is_white_space(*code)) {
      take(at);
      piece_start = pos;
    }
  }
  take(colour_part.size());
  return numbers;
}

namespace {

// Splits at the first "/": the colour part and, when there is a "/", the
// alpha part.
std::pair<std::string_view, std::optional<std::string_view>> split_alpha(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, slash), text.substr(slash + 1)};
}

// With three or four digits, each digit is multiplied by 17, so "f" is 255 and "a" is 170; with
// six or eight digits, pairs are read. Any other length, or a bad colour digit, gives nothing.
std::optional<Rgba> parse_hex(std::string_view digits) {
  if (digits.size() == 3 || digits.size() == 4) {
    Rgba colour;
    float* channels[] = {&colour.r, &colour.g, &colour.b};
    for (int i = 0; i < 3; ++i) {
      const auto digit = hex_digit(digits[i]);
      if (!digit) return std::nullopt;
      *channels[i] = static_cast<float>(*digit * 17);
    }
    if (digits.size() == 4) {
      if (const auto digit = hex_digit(digits[3])) {
        colour.a = static_cast<float>(*digit * 17) / 255.0f;
      }
    }
    return colour;
  }
  if (digits.size() == 6 || digits.size() == 8) {
    Rgba colour;
    float* channels[] = {&colour.r, &colour.g, &colour.b, &colour.a};
    // Writes r, g, b and, for eight digits, a, each as a raw 0..255 value. With six digits a is
    // never written and keeps its default of 1.
    for (std::size_t i = 0; i * 2 < digits.size(); ++i) {
      const auto value = hex_pair(digits.substr(i * 2, 2));
      if (!value) return std::nullopt;
      *channels[i] = static_cast<float>(*value);
    }
    // Only an alpha read from two digits is on the 0..255 scale and needs dividing into 0..1.
    if (digits.size() == 8) colour.a /= 255.0f;
    return colour;
  }
  return std::nullopt;
}

// A percentage maps onto 0..255 without rounding: "50%" gives 127.5, which channel_byte rounds
// later.
std::optional<float> rgb_channel(std::string_view piece) {
  if (piece.ends_with('%')) {
    const auto number = parse_number(piece.substr(0, piece.size() - 1));
    if (!number) return std::nullopt;
    return *number / 100.0f * 255.0f;
  }
  return parse_number(piece);
}

// Takes the text after the first "(" up to the last ")", so rgb and rgba are read alike and
// anything after ")" is ignored.
std::optional<Rgba> parse_rgb_function(std::string_view lower) {
  const std::size_t open = lower.find('(');
  const std::size_t close = lower.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const auto [colour_part, alpha_part] = split_alpha(lower.substr(open + 1, close - open - 1));
  const std::vector<std::string_view> pieces = next_rgb_component(colour_part);
  // Fewer than three channels fails; pieces after the fourth are ignored.
  if (pieces.size() < 3) return std::nullopt;
  Rgba colour;
  float* channels[] = {&colour.r, &colour.g, &colour.b};
  for (int i = 0; i < 3; ++i) {
    const auto value = rgb_channel(pieces[i]);
    if (!value) return std::nullopt;
    *channels[i] = *value;
  }
  // Alpha comes from the part after "/" when there is one, else from a fourth piece. An alpha that
  // fails to parse, or no alpha at all, gives 1.
  std::optional<std::string_view> alpha_text;
  if (alpha_part) {
    alpha_text = trim_white_space(*alpha_part);
  } else if (pieces.size() >= 4) {
    alpha_text = pieces[3];
  }
  colour.a = parse_alpha(alpha_text).value_or(1.0f);
  return colour;
}

// The caller has already checked the "color(" prefix, so `open` is 5 here. The srgb channels are
// on 0..1 and are scaled to 0..255 without clamping.
std::optional<Rgba> parse_color_function(std::string_view lower) {
  const std::size_t open = lower.find('(');
  const std::size_t close = lower.rfind(')');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  const std::string_view inner = trim_white_space(lower.substr(open + 1, close - open - 1));
  if (!inner.starts_with("srgb")) return std::nullopt;
  const auto [colour_part, alpha_part] = split_alpha(trim_white_space(inner.substr(4)));
  const std::vector<float> numbers = next_srgb_component(colour_part);
  if (numbers.size() < 3) return std::nullopt;
  Rgba colour;
  colour.r = numbers[0] * 255.0f;
  colour.g = numbers[1] * 255.0f;
  colour.b = numbers[2] * 255.0f;
  colour.a = parse_alpha(alpha_part).value_or(1.0f);
  return colour;
}

// Rounds half away from zero and clamps into 0..255; not-a-number gives 0.
std::uint32_t channel_byte(float value) {
  // std::round takes halves away from zero, so 127.5 becomes 128. The negated comparison sends
  // NaN, zero and negatives alike to 0.
  const float rounded = std::round(value);
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 255.0f) return 255;
  return static_cast<std::uint32_t>(rounded);
}

// The WCAG 2 sRGB linearisation with its 0.03928 threshold: byte 0x11 gives ((17/255 +
// 0.055)/1.055)^2.4 ≈ 0.005605, which is kDarkTextLuminance.
float linear_channel(std::uint32_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  if (c <= 0.03928f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

// The "#" branch runs before lower-casing because hex digits are read in either case. White space
// after "#" is trimmed, so "# fff" is accepted. Function names and "transparent" are compared
// after ASCII lower-casing, so "RGB(...)" matches.
std::optional<Rgba> parse_css_color(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.starts_with('#')) return parse_hex(trim_white_space(trimmed.substr(1)));

  std::string lower(trimmed);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  // The "rgb" prefix covers "rgba" too; the function reader fails when no parentheses follow.
  if (lower.starts_with("rgb")) return parse_rgb_function(lower);
  if (lower.starts_with("color(")) return parse_color_function(lower);
  if (lower == "transparent") return Rgba{0, 0, 0, 0};
  return std::nullopt;
}

PackedColor blend_over(const Rgba& colour, PackedColor background) {
  float a = colour.a;
  if (a < 0.0f) a = 0.0f;
  if (a > 1.0f) a = 1.0f;
  const auto mix = [a](std::uint32_t back, float front) {
    return channel_byte(static_cast<float>(back) * (1.0f - a) + front * a);
  };
  const std::uint32_t red = mix(background & 0xff, colour.r);
  const std::uint32_t green = mix((background >> 8) & 0xff, colour.g);
  const std::uint32_t blue = mix((background >> 16) & 0xff, colour.b);
  return red | green << 8 | blue << 16;
}

std::optional<PackedColor> parse_color_over(std::string_view text, PackedColor background) {
  const auto colour = parse_css_color(text);
  if (!colour) return std::nullopt;
  return blend_over(*colour, background);
}

// Emits the bytes from the lowest up, so the packed red byte comes first: 0x0000ff gives
// "#ff0000".
std::string color_text(PackedColor colour) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "#";
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t byte = (colour >> shift) & 0xff;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

// Weights the linearised channels by the WCAG 2 coefficients, so white gives about 1 and black
// gives 0.
float relative_luminance(PackedColor colour) {
  const float red = linear_channel(colour & 0xff);
  const float green = linear_channel((colour >> 8) & 0xff);
  const float blue = linear_channel((colour >> 16) & 0xff);
  return 0.2126f * red + 0.7152f * green + 0.0722f * blue;
}

// The order of the two arguments does not matter; white against #111111 gives 1.05 / 0.0556 ≈
// 18.9.
float contrast_ratio(float luminance_a, float luminance_b) {
  const float lighter = std::max(luminance_a, luminance_b);
  const float darker = std::min(luminance_a, luminance_b);
  return (lighter + 0.05f) / (darker + 0.05f);
}

// Compares both candidates against the background. For a luminance of 0.2, white gives 1.05/0.25 =
// 4.2 and dark gives 0.25/0.0556 ≈ 4.5, so dark text wins.
std::string readable_text_color(PackedColor background) {
  const float luminance = relative_luminance(background);
  const float white = contrast_ratio(luminance, 1.0f);
  const float dark = contrast_ratio(luminance, kDarkTextLuminance);
  return white >= dark ? "#ffffff" : "#111111";
}

// Keeps the caller's colour when it already meets `minimum`. Otherwise it falls back to kWhite or
// kDarkText, by the same choice readable_text_color makes, compared through the text that function
// returns.
PackedColor ensure_contrast(PackedColor colour, PackedColor background, float minimum) {
  const float ratio = contrast_ratio(relative_luminance(colour), relative_luminance(background));
  if (ratio >= minimum) return colour;
  return readable_text_color(background) == "#ffffff" ? kWhite : kDarkText;
}

}  // namespace telvo::theme
