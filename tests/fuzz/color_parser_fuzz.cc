// libFuzzer target for the colour text parser: any bytes go in; the parser
// must not crash, and what it accepts must composite into a packed colour
// whose text reads back as the same colour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "theme/color.h"

namespace {

using telvo::fuzz::check;
using telvo::fuzz::is_color_text;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo::theme;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The last three bytes (when there are any) pick the background.
  PackedColor background = 0;
  for (std::size_t i = 0; i < 3 && i < size; ++i)
    background |= PackedColor{data[size - 1 - i]} << (8 * i);

  (void)parse_alpha(text);
  (void)next_rgb_component(text);
  (void)next_srgb_component(text);

  const auto parsed = parse_css_color(text);
  const auto over = parse_color_over(text, background);
  check(parsed.has_value() == over.has_value());
  if (!parsed) return 0;

  const PackedColor packed = blend_over(*parsed, background);
  check(packed == *over);
  check((packed >> 24) == 0);

  const std::string colour = color_text(packed);
  check(is_color_text(colour));
  const auto back = parse_css_color(colour);
  check(back.has_value());
  check(back->a == 1.0f);
  check(blend_over(*back, background ^ 0xffffff) == packed);

  const float luminance = relative_luminance(packed);
  check(luminance >= 0.0f && luminance <= 1.0f);
  const std::string readable = readable_text_color(packed);
  check(readable == "#ffffff" || readable == "#111111");
  const PackedColor ensured = ensure_contrast(background, packed, 4.5f);
  check(ensured == background || ensured == kWhite || ensured == kDarkText);
  return 0;
}
