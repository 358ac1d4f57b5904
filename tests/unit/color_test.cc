/*
 * Checks the colour helpers from text to packed value: strict number reading, the hex, rgb(),
 * color(srgb ...) and keyword forms of parse_css_color, alpha reading, compositing over a packed
 * background, hex colour text, and luminance, contrast and readable-text choices. Parsed Rgba
 * channels stay in the 0–255 scale with alpha as a fraction, unclamped and unrounded; blend_over
 * is where clamping and rounding happen. PackedColor keeps red in the low byte, so 0x563412 prints
 * as "#123456". Most checks are parameterised tables whose PrintTo overloads name each case by its
 * label.
 */
#include "theme/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace telvo::theme {
namespace {

// Used both as an expected parse result and as an input channel, where blending must turn it into
// 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Number texts
// ---------------------------------------------------------------------------

struct NumberCase {
  const char* text;
  // std::nullopt means the text must be refused; the NaN sentinel is needed because NaN never
  // compares equal to itself.
  std::optional<float> expected;  // NaN stands for "parses as not-a-number"
};

class ColorNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ColorNumber, ReadsWholeDecimalTexts) {
  const NumberCase& c = GetParam();
  const std::optional<float> got = parse_number(c.text);
  // Presence is asserted first, so a refused text never reaches the dereferences below.
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text: '" << c.text << "'";
  if (!got) return;
  if (std::isnan(*c.expected)) {
    EXPECT_TRUE(std::isnan(*got)) << c.text;
  } else {
    EXPECT_EQ(*got, *c.expected) << c.text;
    // EXPECT_EQ treats -0.0f and 0.0f as equal, so the sign bit is compared separately; this is
    // what makes the "-0" and tiny negative cases meaningful.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.text;
  }
}

// Accepted cases include signs, a bare leading or trailing point, exponents and the infinity and
// NaN words in any case. "1e50" overflows float to infinity and "1e-50" underflows to zero,
// keeping the sign. Refused cases include surrounding spaces, units, hex, doubled signs, a bare
// exponent, "nan(1)", a cut-off "infinit" and a decimal comma.
INSTANTIATE_TEST_SUITE_P(
    ColorTable, ColorNumber,
    ::testing::Values(NumberCase{"13", 13.0f}, NumberCase{"-2.5", -2.5f}, NumberCase{"+3", 3.0f},
                      NumberCase{".5", 0.5f}, NumberCase{"5.", 5.0f}, NumberCase{"1e3", 1000.0f},
                      NumberCase{"1E-1", 0.1f}, NumberCase{"-0", -0.0f}, NumberCase{"13.1", 13.1f},
                      NumberCase{"inf", kInf}, NumberCase{"-Infinity", -kInf},
                      NumberCase{"+INF", kInf}, NumberCase{"NaN", kNaN}, NumberCase{"1e50", kInf},
                      NumberCase{"-1e50", -kInf}, NumberCase{"1e-50", 0.0f},
                      NumberCase{"-0.00000000000000000000000000000000000000000000000001", -0.0f},
                      NumberCase{"", std::nullopt}, NumberCase{" 1", std::nullopt},
                      NumberCase{"1 ", std::nullopt}, NumberCase{"13px", std::nullopt},
                      NumberCase{"0x10", std::nullopt}, NumberCase{"--1", std::nullopt},
                      NumberCase{"+-1", std::nullopt}, NumberCase{"1e", std::nullopt},
                      NumberCase{".", std::nullopt}, NumberCase{"-", std::nullopt},
                      NumberCase{"nan(1)", std::nullopt}, NumberCase{"infinit", std::nullopt},
                      NumberCase{"1,5", std::nullopt}));

// ---------------------------------------------------------------------------
// parse_css_color
// ---------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<Rgba> expected;
};

// gtest prints this label in the test name and failure output instead of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ColorParse : public ::testing::TestWithParam<ParseCase> {};

// Each channel is compared exactly, which works because parsing neither rounds nor clamps.
TEST_P(ColorParse, AcceptsOnlyTheListedForms) {
  const ParseCase& c = GetParam();
  const std::optional<Rgba> got = parse_css_color(c.text);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text: '" << c.text << "'";
  if (!got) return;
  EXPECT_EQ(got->r, c.expected->r);
  EXPECT_EQ(got->g, c.expected->g);
  EXPECT_EQ(got->b, c.expected->b);
  EXPECT_EQ(got->a, c.expected->a);
}

// Alpha defaults to fully opaque, matching the forms that carry no alpha.
Rgba rgba(float r, float g, float b, float a = 1.0f) { return Rgba{r, g, b, a}; }

// A fourth short digit that is not hex is dropped ("#fffz"), but a space there refuses the text,
// and so do non-hex bytes in the first three digits. Short alpha 8 expands to 0x88 = 136, so alpha
// is 136/255. Spaces are trimmed around the text and after "#", and the non-ASCII bytes around
// "#fff" are trimmed too.
INSTANTIATE_TEST_SUITE_P(
    ColorHex, ColorParse,
    ::testing::Values(
        ParseCase{"Short", "#fff", rgba(255, 255, 255)},
        ParseCase{"ShortWithAlpha", "#0f08", rgba(0, 255, 0, 136.0f / 255.0f)},
        ParseCase{"ShortFourthNotHexIgnored", "#fffz", rgba(255, 255, 255)},
        ParseCase{"ShortBadDigit", "#ffg", std::nullopt},
        ParseCase{"ShortFourthSpace", "#ff f", std::nullopt},
        ParseCase{"FiveDigits", "#12345", std::nullopt},
        ParseCase{"SevenDigits", "#1234567", std::nullopt},
        ParseCase{"UpperCase", "#FF8000", rgba(255, 128, 0)},
        ParseCase{"LongWithAlpha", "#ff800080", rgba(255, 128, 0, 128.0f / 255.0f)},
        ParseCase{"LongBadPair", "#ff80g0", std::nullopt},
        ParseCase{"LongSignedPair", "#+f8000", std::nullopt},
        ParseCase{"LongNonAscii",
                  "#ff\xc3\xa9"
                  "00",
                  std::nullopt},
        ParseCase{"ShortNonAsciiFourBytes",
                  "#\xc3\xa9"
                  "12",
                  std::nullopt},
        ParseCase{"SpacesAround", "  #abc \n", rgba(170, 187, 204)},
        ParseCase{"SpacesAfterHash", "#  ff8000", rgba(255, 128, 0)},
        ParseCase{"HashOnly", "#", std::nullopt}, ParseCase{"NoHash", "ff8000", std::nullopt},
        ParseCase{"Empty", "", std::nullopt}, ParseCase{"Blank", " \t ", std::nullopt},
        ParseCase{"UnicodeSpacesTrimmed", "\xc2\xa0#fff\xe3\x80\x80", rgba(255, 255, 255)}));

// The function name is matched in any letter case; pieces split on "," or space and empty pieces
// are dropped. Alpha comes from a fourth piece or after "/", and the slash wins when both appear;
// an unreadable or empty alpha leaves the colour opaque. 50% of 255 gives 127.5, kept unrounded,
// and values such as 300 or -5 pass through. A piece with a unit, or a lone "%", refuses the text.
INSTANTIATE_TEST_SUITE_P(
    ColorRgb, ColorParse,
    ::testing::Values(
        ParseCase{"UpperCaseCommas", "RGB(10, 20, 30)", rgba(10, 20, 30)},
        ParseCase{"MixedCase", "Rgb(10,20,30)", rgba(10, 20, 30)},
        ParseCase{"SpacesSlashPercent", "rgb(10 20 30 / 50%)", rgba(10, 20, 30, 0.5f)},
        ParseCase{"RgbaFourth", "rgba(10,20,30,0.5)", rgba(10, 20, 30, 0.5f)},
        ParseCase{"UnreadableAlphaIsOpaque", "rgb(10,20,30,abc)", rgba(10, 20, 30)},
        ParseCase{"Percentages", "rgb(100%, 0%, 50%)", rgba(255, 0, 127.5f)},
        ParseCase{"TwoPieces", "rgb(10, 20)", std::nullopt},
        ParseCase{"BadPiece", "rgb(10, x, 30)", std::nullopt},
        ParseCase{"NoClosingParen", "rgb(10, 20, 30", std::nullopt},
        ParseCase{"NoOpeningParen", "rgb 10, 20, 30)", std::nullopt},
        ParseCase{"ParensReversed", "rgb)10, 20, 30(", std::nullopt},
        ParseCase{"EmptyPiecesDropped", "rgb(10,,20 ,  30)", rgba(10, 20, 30)},
        ParseCase{"PiecesAfterFourthIgnored", "rgba(10,20,30,0.5,9)", rgba(10, 20, 30, 0.5f)},
        ParseCase{"SlashAlphaWinsOverFourth", "rgb(10 20 30 0.2 / 0.7)", rgba(10, 20, 30, 0.7f)},
        ParseCase{"EmptySlashAlphaIsOpaque", "rgb(10 20 30 /)", rgba(10, 20, 30)},
        ParseCase{"NoClampingOrRounding", "rgb(300, -5, 127.5, 2)", rgba(300, -5, 127.5f, 2)},
        ParseCase{"Exponents", "RGB(1E1, 2e1, .5)", rgba(10, 20, 0.5f)},
        ParseCase{"LoneNumberWithUnit", "rgb(10px, 20, 30)", std::nullopt},
        ParseCase{"PercentAlone", "rgb(%, 20, 30)", std::nullopt},
        // Only "," and the space separate pieces.
        ParseCase{"TabsDoNotSeparate", "rgb(10\t20\t30)", std::nullopt},
        ParseCase{"TrimmedText", "  rgb(1,2,3)  ", rgba(1, 2, 3)}));

// Unlike rgb(), tabs separate pieces here and an unreadable piece is skipped, so "1 x 0.5 0" still
// reads three numbers. A fourth number without "/" is not alpha. Each channel is multiplied by
// 255, so 0.5 gives 127.5. Any colour space other than srgb is refused.
INSTANTIATE_TEST_SUITE_P(
    ColorSrgb, ColorParse,
    ::testing::Values(
        ParseCase{"Plain", "color(srgb 1 0.5 0)", rgba(255, 127.5f, 0)},
        ParseCase{"SlashPercent", "color(srgb 1 0.5 0 / 50%)", rgba(255, 127.5f, 0, 0.5f)},
        ParseCase{"SlashNumber", "color(srgb 1 0.5 0 / 0.25)", rgba(255, 127.5f, 0, 0.25f)},
        ParseCase{"UnreadablePieceSkipped", "color(srgb 1 x 0.5 0)", rgba(255, 127.5f, 0)},
        ParseCase{"FourthNumberIsNotAlpha", "color(srgb 1 0.5 0 0.3)", rgba(255, 127.5f, 0)},
        ParseCase{"UnreadableAlphaIsOpaque", "color(srgb 1 0 0 / x)", rgba(255, 0, 0)},
        ParseCase{"OtherSpace", "color(display-p3 1 0 0)", std::nullopt},
        ParseCase{"TwoNumbers", "color(srgb 1 0.5)", std::nullopt},
        ParseCase{"NoClosingParen", "color(srgb 1 0 0", std::nullopt},
        ParseCase{"UpperCase", "COLOR( SRGB 1 0 0 )", rgba(255, 0, 0)},
        ParseCase{"TabsSeparate", "color(srgb\t1\t0\t0)", rgba(255, 0, 0)}));

// "transparent" in any case, with spaces trimmed, is the only keyword; named colours, hsl() and
// lab() are all refused.
INSTANTIATE_TEST_SUITE_P(
    ColorKeywords, ColorParse,
    ::testing::Values(ParseCase{"Transparent", "transparent", rgba(0, 0, 0, 0)},
                      ParseCase{"TransparentUpper", " TransParent ", rgba(0, 0, 0, 0)},
                      ParseCase{"Hsl", "hsl(0, 100%, 50%)", std::nullopt},
                      ParseCase{"Named", "red", std::nullopt},
                      ParseCase{"Lab", "lab(50% 40 59)", std::nullopt}));

// Percent is divided by 100, so 150% gives 1.5, and negative values are kept; an absent text, "%"
// alone or an empty text gives no alpha.
TEST(ColorAlpha, ReadsPercentAndPlainNumbersWithoutClamping) {
  EXPECT_EQ(parse_alpha(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_alpha(" 50% "), 0.5f);
  EXPECT_EQ(parse_alpha("0.5"), 0.5f);
  EXPECT_EQ(parse_alpha("150%"), 1.5f);
  EXPECT_EQ(parse_alpha("-1"), -1.0f);
  EXPECT_EQ(parse_alpha("abc"), std::nullopt);
  EXPECT_EQ(parse_alpha("%"), std::nullopt);
  EXPECT_EQ(parse_alpha(""), std::nullopt);
}

// The rgb tokeniser returns the non-empty pieces as views. The srgb tokeniser returns only the
// pieces that read as plain numbers, so "x" and "50%" are dropped from its result.
TEST(ColorTokenisers, SplitTheFunctionalNotations) {
  EXPECT_EQ(next_rgb_component(" 10, 20 ,,30  40 "),
            (std::vector<std::string_view>{"10", "20", "30", "40"}));
  EXPECT_EQ(next_rgb_component(" , "), std::vector<std::string_view>{});
  EXPECT_EQ(next_srgb_component("1 x 0.5\t 0 50%"), (std::vector<float>{1.0f, 0.5f, 0.0f}));
}

// ---------------------------------------------------------------------------
// Compositing and colour text
// ---------------------------------------------------------------------------

struct BlendCase {
  const char* name;
  Rgba colour;
  PackedColor background;
  const char* expected;
};

void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

class ColorBlend : public ::testing::TestWithParam<BlendCase> {};

// Compares the hex text of the result, so a failure shows readable colours instead of packed
// integers.
TEST_P(ColorBlend, CompositesOverTheBackground) {
  const BlendCase& c = GetParam();
  EXPECT_EQ(color_text(blend_over(c.colour, c.background)), c.expected);
}

// Alpha is clamped to 0..1 and channels to 0..255 before compositing, and halves round away from
// zero. Half red over white gives green 0·0.5 + 255·0.5 = 127.5, rounded to 128 = 0x80; a quarter
// of 10, 20, 30 over black gives 2.5, 5, 7.5, that is 3, 5, 8. A NaN channel becomes 0 and an
// infinite one 255.
INSTANTIATE_TEST_SUITE_P(
    ColorTable, ColorBlend,
    ::testing::Values(BlendCase{"HalfRedOverWhite", rgba(255, 0, 0, 0.5f), kWhite, "#ff8080"},
                      BlendCase{"QuarterOverBlack", rgba(10, 20, 30, 0.25f), kBlack, "#030508"},
                      BlendCase{"AlphaAboveOneIsOne", rgba(10, 20, 30, 7.0f), kWhite, "#0a141e"},
                      BlendCase{"AlphaBelowZeroIsZero", rgba(10, 20, 30, -0.5f), 0x563412,
                                "#123456"},
                      BlendCase{"ChannelsClamped", rgba(300, -40, 255), kBlack, "#ff00ff"},
                      BlendCase{"HalvesAwayFromZero", rgba(127.5f, 2.5f, 0.5f), kBlack, "#800301"},
                      BlendCase{"ChannelOrder", rgba(0x12, 0x34, 0x56), kWhite, "#123456"},
                      BlendCase{"NotANumberGivesZero", rgba(kNaN, 10, 20), kWhite, "#000a14"},
                      BlendCase{"InfiniteChannelClamped", rgba(kInf, 10, 20), kBlack, "#ff0a14"}));

// 0x12, 0x34, 0x56 pack as 0x563412, and 0x0b9ff5 prints as "#f59f0b", both showing red in the low
// byte.
TEST(ColorBlend, PacksRedInTheLowByte) {
  EXPECT_EQ(blend_over(rgba(0x12, 0x34, 0x56), kBlack), 0x563412u);
  EXPECT_EQ(color_text(0x0b9ff5), "#f59f0b");
  EXPECT_EQ(color_text(0), "#000000");
}

TEST(ColorBlend, TransparentGivesTheBackground) {
  for (const PackedColor background : {kBlack, kWhite, PackedColor{0x0b9ff5}}) {
    // Zero alpha must leave each background exactly as it was, including a non-grey one.
    EXPECT_EQ(parse_color_over("Transparent", background), background);
  }
}

TEST(ColorBlend, ParseColorOverFailsOnlyOnUnparsableText) {
  // Half white over black gives 127.5, rounded to 0x80 in each channel; a named colour has no
  // parse, so there is nothing to composite.
  EXPECT_EQ(parse_color_over("rgba(255, 255, 255, 0.5)", kBlack), PackedColor{0x808080});
  EXPECT_EQ(parse_color_over("#FFF", kBlack), kWhite);
  EXPECT_EQ(parse_color_over("red", kBlack), std::nullopt);
}

// ---------------------------------------------------------------------------
// Luminance and contrast
// ---------------------------------------------------------------------------

TEST(ColorContrast, LuminanceReferenceValues) {
  // The luminance constant must agree with the function for the dark text colour, since the
  // contrast tests rely on both.
  EXPECT_FLOAT_EQ(relative_luminance(kDarkText), kDarkTextLuminance);
  EXPECT_FLOAT_EQ(relative_luminance(kWhite), 1.0f);
  EXPECT_EQ(relative_luminance(kBlack), 0.0f);
  EXPECT_NEAR(relative_luminance(0x0b9ff5), 0.4423f, 5e-5f);
}

TEST(ColorContrast, RatioRunsFromOneToTwentyOne) {
  // With luminance 1 and 0 the ratio is 1.05 / 0.05 = 21, whichever argument is the lighter one;
  // equal luminances give 1.
  EXPECT_FLOAT_EQ(contrast_ratio(1.0f, 0.0f), 21.0f);
  EXPECT_FLOAT_EQ(contrast_ratio(0.0f, 1.0f), 21.0f);
  EXPECT_FLOAT_EQ(contrast_ratio(0.3f, 0.3f), 1.0f);
  // These two greys sit about 1.06 apart, far below 4.5. The ensure table below starts from this
  // same pair.
  const float ratio = contrast_ratio(relative_luminance(0x333333), relative_luminance(0x2f2f2f));
  EXPECT_NEAR(ratio, 1.06f, 0.01f);
}

struct ReadableCase {
  const char* background;
  const char* expected;
};

class ColorReadable : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ColorReadable, PicksWhiteOrDarkText) {
  // The background is parsed over black, but every listed background is opaque hex, so the black
  // base does not show.
  const auto background = parse_color_over(GetParam().background, kBlack);
  ASSERT_TRUE(background);
  EXPECT_EQ(readable_text_color(*background), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ColorTable, ColorReadable,
    ::testing::Values(ReadableCase{"#f59f0b", "#111111"}, ReadableCase{"#3584e4", "#111111"},
                      ReadableCase{"#eef2f7", "#111111"}, ReadableCase{"#ffffff", "#111111"},
                      ReadableCase{"#101010", "#ffffff"}, ReadableCase{"#9141ac", "#ffffff"},
                      ReadableCase{"#e62d42", "#ffffff"}, ReadableCase{"#000000", "#ffffff"}));

// For #e62d42 white gives about 4.358 and dark text about 4.333; white wins by only 0.025, which
// pins the direction of the choice.
TEST(ColorReadable, CloseCallForRedGoesToWhite) {
  const float luminance = relative_luminance(0x422de6);  // #e62d42
  EXPECT_NEAR(contrast_ratio(luminance, 1.0f), 4.358f, 0.001f);
  EXPECT_NEAR(contrast_ratio(luminance, kDarkTextLuminance), 4.333f, 0.001f);
}

struct EnsureCase {
  const char* name;
  PackedColor colour;
  PackedColor background;
  float minimum;
  PackedColor expected;
};

void PrintTo(const EnsureCase& c, std::ostream* os) { *os << c.name; }

class ColorEnsure : public ::testing::TestWithParam<EnsureCase> {};

TEST_P(ColorEnsure, KeepsOrReplaces) {
  const EnsureCase& c = GetParam();
  // Both sides go through color_text so that a mismatch prints as hex.
  EXPECT_EQ(color_text(ensure_contrast(c.colour, c.background, c.minimum)), color_text(c.expected));
}

// A colour is kept when it already reaches the minimum against the background; otherwise it
// becomes white or the dark text colour. A minimum of 1 keeps even a colour that matches its
// background.
INSTANTIATE_TEST_SUITE_P(
    ColorTable, ColorEnsure,
    ::testing::Values(EnsureCase{"LightOnDarkPanelKept", 0xfcf9f7, 0x2f2f2f, 4.5f, 0xfcf9f7},
                      EnsureCase{"GreyOnDarkPanelToWhite", 0x333333, 0x2f2f2f, 4.5f, kWhite},
                      EnsureCase{"PaleOnWhiteToDark", 0xeeeeee, kWhite, 4.5f, kDarkText},
                      EnsureCase{"NoMinimumKeepsAnything", 0x2f2f2f, 0x2f2f2f, 1.0f, 0x2f2f2f}));

// The colour's exact ratio against white is used as the minimum, so it must be kept at equality.
// The next float above that ratio must replace it.
TEST(ColorEnsure, ColourExactlyAtTheMinimumStays) {
  const PackedColor colour = 0x767676;
  const float ratio = contrast_ratio(relative_luminance(colour), relative_luminance(kWhite));
  EXPECT_EQ(ensure_contrast(colour, kWhite, ratio), colour);
  EXPECT_EQ(ensure_contrast(colour, kWhite, std::nextafter(ratio, 100.0f)), kDarkText);
}

}  // namespace
}  // namespace telvo::theme
