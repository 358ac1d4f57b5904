// Colour texts as CSS writes them, compositing over an opaque background, and
// text colours chosen by the WCAG 2 contrast ratio. Pure computation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::theme {

// A parsed colour: r, g, b on the 0..255 scale, a on the 0..1 scale. Parsing
// neither rounds nor clamps, so a channel may be fractional or out of range.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
};

// An opaque colour packed into 32 bits: red in bits 0-7, green in 8-15, blue
// in 16-23, bits 24-31 zero.
using PackedColor = std::uint32_t;

inline constexpr PackedColor kWhite = 0xffffff;
inline constexpr PackedColor kBlack = 0x000000;
// #111111, the dark text colour (not black).
inline constexpr PackedColor kDarkText = 0x111111;
// The relative luminance of #111111.
inline constexpr float kDarkTextLuminance = 0.005605392f;

// Removes white space (Unicode White_Space) from both ends.
std::string_view trim_white_space(std::string_view text);

// Reads a whole piece of text as a 32-bit float: optional sign, digits with
// an optional fraction and exponent, or the words inf, infinity and nan in any
// case. Nothing else may be left in the piece (no spaces, no units).
std::optional<float> parse_number(std::string_view text);

// The alpha of a colour text: "50%" gives 0.5, "0.5" gives 0.5; not clamped.
std::optional<float> parse_alpha(std::optional<std::string_view> text);

// Splits the colour part of rgb()/rgba() at every "," and every space,
// trimming the pieces and dropping empty ones.
std::vector<std::string_view> next_rgb_component(std::string_view colour_part);

// Splits the colour part of color(srgb ...) at white space and keeps, in
// order, the pieces that read as numbers.
std::vector<float> next_srgb_component(std::string_view colour_part);

// #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba(), color(srgb ...) and
// "transparent"; nothing else.
std::optional<Rgba> parse_css_color(std::string_view text);

// Composites `colour` over the opaque `background` (alpha clamped into 0..1,
// channels rounded half away from zero and clamped into 0..255).
PackedColor blend_over(const Rgba& colour, PackedColor background);

// parse_css_color, then blend_over; nothing when the text is not a colour.
std::optional<PackedColor> parse_color_over(std::string_view text, PackedColor background);

// "#rrggbb" in lower-case hexadecimal.
std::string color_text(PackedColor colour);

// WCAG 2 relative luminance, 0..1.
float relative_luminance(PackedColor colour);

// (lighter + 0.05) / (darker + 0.05), 1..21.
float contrast_ratio(float luminance_a, float luminance_b);

// "#ffffff" or "#111111", whichever contrasts more with `background`; a tie
// goes to white.
std::string readable_text_color(PackedColor background);

// `colour` when its contrast with `background` is at least `minimum`, else
// the readable text colour for `background`.
PackedColor ensure_contrast(PackedColor colour, PackedColor background, float minimum);

}  // namespace telvo::theme
