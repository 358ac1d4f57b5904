/*
 * Checks how a page report, parsed from JSON, becomes a theme. theme_from_report starts from the
 * built-in theme of the reported scheme and needs a bg and an accent that both parse. It
 * composites translucent colours over a canvas and replaces text colours too faint for the panel
 * in use. crm_theme builds each expected theme by changing the built-in one, and expect_same_theme
 * compares it field by field. Further tests fix which reports give no theme, how font sizes are
 * clamped and which font-family characters are kept.
 */
#include "theme/theme_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "theme/color.h"
#include "theme/page_report.h"
#include "theme/theme.h"

namespace telvo::theme {
namespace {

using json = nlohmann::ordered_json;

// Records a failure carrying the parser's error if the text is refused; the empty PageReport
// returned then lets the calling loop go on, so later cases still report.
PageReport report_of(const std::string& text) {
  const auto report = parse_page_report(json::parse(text));
  EXPECT_TRUE(report) << text << ": " << (report ? "" : report.error());
  return report ? *report : PageReport{};
}

// The built-in theme of a scheme as a report with the given colours turns
// it: source crm, then whatever the case changes.
Theme crm_theme(ThemeScheme scheme, const std::function<void(Theme&)>& change) {
  // Each expected theme starts as the built-in one of its scheme with source Crm, so a case lists
  // only what the report alters; change runs last and may overwrite any field.
  Theme theme = fallback_theme(scheme);
  theme.source = ThemeSource::Crm;
  change(theme);
  return theme;
}

// Comparing field by field, each with the case label, makes a failure name both the field and the
// case rather than printing two whole themes.
void expect_same_theme(const Theme& got, const Theme& want, const std::string& label) {
  EXPECT_EQ(got.source, want.source) << label;
  EXPECT_EQ(got.scheme, want.scheme) << label;
  EXPECT_EQ(got.bg, want.bg) << label;
  EXPECT_EQ(got.panel, want.panel) << label;
  EXPECT_EQ(got.border, want.border) << label;
  EXPECT_EQ(got.text, want.text) << label;
  EXPECT_EQ(got.text_muted, want.text_muted) << label;
  EXPECT_EQ(got.accent, want.accent) << label;
  EXPECT_EQ(got.accent_text, want.accent_text) << label;
  EXPECT_EQ(got.danger, want.danger) << label;
  EXPECT_EQ(got.success, want.success) << label;
  EXPECT_EQ(got.font_family, want.font_family) << label;
  EXPECT_EQ(got.font_size_px, want.font_size_px) << label;
}

// Both colours are parsed over kBlack, which matters only for translucent input; the dereferences
// require both strings to parse.
float contrast(const std::string& a, const std::string& b) {
  return contrast_ratio(relative_luminance(*parse_color_over(a, kBlack)),
                        relative_luminance(*parse_color_over(b, kBlack)));
}

TEST(ThemeReport, DerivesTheThemeFieldByField) {
  // The muted colours below sit just above and just below 3:1 on the panels.
  ASSERT_NEAR(contrast("#909090", "#ffffff"), 3.19, 0.01);
  ASSERT_NEAR(contrast("#979797", "#ffffff"), 2.92, 0.01);
  // These two pairs bracket 3:1 on #2f2f2f, the dark built-in panel, as the two above do on the
  // light panel #ffffff.
  ASSERT_NEAR(contrast("#7c7c7c", "#2f2f2f"), 3.21, 0.01);
  ASSERT_NEAR(contrast("#757575", "#2f2f2f"), 2.91, 0.01);

  struct Case {
    const char* name;
    const char* report;
    Theme expected;
  };
  const std::vector<Case> cases = {
      {"half white bg over the dark canvas, not over the built-in bg",
       R"J({"scheme":"dark","colors":{"bg":"rgba(255, 255, 255, 0.5)","accent":"#f59f0b"}})J",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   // The dark canvas is black: 255 × 0.5 + 0 × 0.5 = 127.5, rounded to 0x80; over
                   // the built-in bg #101010 it would come to about 135.
                   t.bg = "#808080";
                   // No text colours: readable on the built-in panel #2f2f2f,
                   // and muted text the same colour.
                   t.text = "#ffffff";
                   t.text_muted = "#ffffff";
                 })},
      {"light accent #3584e4 takes dark text",
       R"({"scheme":"light","colors":{"bg":"#fff","accent":"#3584E4"}})",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   t.bg = "#ffffff";
                   t.accent = "#3584e4";
                   t.accent_text = "#111111";
                   t.text = "#111111";
                   t.text_muted = "#111111";
                 })},
      {"light accent #9141ac takes white text",
       R"({"scheme":"light","colors":{"bg":"#eef2f7","accent":"#9141ac"}})",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   t.accent = "#9141ac";
                   t.accent_text = "#ffffff";
                   t.text = "#111111";
                   t.text_muted = "#111111";
                 })},
      {"text too faint on the built-in dark panel is replaced; readable text stays",
       R"({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b","text":"#333333",)"
       R"("text_muted":"#f7f9fc"}})",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   // #333333 has almost no contrast on #2f2f2f and is replaced, while the reported
                   // text_muted passes on its own: each text colour is judged separately.
                   t.text = "#ffffff";
                   t.text_muted = "#f7f9fc";
                 })},
      {"readable text on the dark panel stays",
       R"({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b","text":"#F7F9FC"}})",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   t.text = "#f7f9fc";
                   // With text_muted absent, it copies the text colour as finally chosen, here the
                   // reported one in lower case.
                   t.text_muted = "#f7f9fc";
                 })},
      {"muted text at 3.2:1 on the light panel stays",
       R"({"scheme":"light","colors":{"bg":"#eef2f7","accent":"#f59f0b","text_muted":"#909090"}})",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   t.text = "#111111";
                   // #909090 reaches 3.19:1 on the light panel, above 3:1, so it is kept.
                   t.text_muted = "#909090";
                 })},
      {"muted text at 2.9:1 on the light panel becomes the readable colour",
       R"({"scheme":"light","colors":{"bg":"#eef2f7","accent":"#f59f0b","text_muted":"#979797"}})",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   t.text = "#111111";
                   // #979797 reaches only 2.92:1, so text_muted becomes the same #111111 as text.
                   t.text_muted = "#111111";
                 })},
      {"muted text at 3.2:1 on the dark panel stays",
       R"({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b","text_muted":"#7c7c7c"}})",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   t.text = "#ffffff";
                   t.text_muted = "#7c7c7c";
                 })},
      {"muted text at 2.9:1 on the dark panel becomes white",
       R"({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b","text_muted":"#757575"}})",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   t.text = "#ffffff";
                   // #757575 reaches only 2.91:1 on #2f2f2f, so text_muted becomes white like
                   // text.
                   t.text_muted = "#ffffff";
                 })},
      {"every colour reported; each over the canvas, text checked on the reported panel",
       R"J({"scheme":"light","colors":{"bg":"#fafafa80","accent":"rgb(255 0 0 / 50%)",)J"
       R"J("panel":"rgba(0, 0, 0, 0.5)","border":"#abc","text":"#000","text_muted":"#fff",)J"
       R"J("danger":"#F00","success":"color(srgb 0 1 0)","link":"#123456"}})J",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   // The light canvas is white: 0xfa = 250 at alpha 0x80 = 128/255 gives 250 ×
                   // 128/255 + 255 × 127/255 ≈ 252.49, which rounds to 252 = 0xfc.
                   t.bg = "#fcfcfc";
                   // Half red over white: green and blue become 255 × 0.5 = 127.5, rounded to
                   // 0x80.
                   t.accent = "#ff8080";
                   t.accent_text = "#111111";
                   // The half-black panel also goes over the white canvas, and the text contrasts
                   // noted below are measured on this #808080, not on the built-in panel.
                   t.panel = "#808080";
                   // Three-digit "#abc" expands to #aabbcc; the reported link colour has no Theme
                   // field and leaves no trace.
                   t.border = "#aabbcc";
                   t.text = "#000000";        // 5.3:1 on #808080
                   t.text_muted = "#ffffff";  // 3.9:1 on #808080
                   t.danger = "#ff0000";
                   t.success = "#00ff00";
                 })},
      {"a translucent text colour is composited over the canvas, not over the panel",
       R"({"scheme":"light","colors":{"bg":"#fff","accent":"#000","panel":"#000000",)"
       R"J("text":"rgba(255, 255, 255, 0.5)"}})J",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   t.bg = "#ffffff";
                   t.accent = "#000000";
                   t.accent_text = "#ffffff";
                   t.panel = "#000000";
                   // Half-transparent white over the white canvas stays #ffffff, which reads well
                   // on the black panel and is kept; composited over that panel it would have been
                   // grey.
                   t.text = "#ffffff";
                   t.text_muted = "#ffffff";
                 })},
      {"unparsable optional colours keep the built-in ones",
       R"J({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b","panel":"hsl(0, 0%, 50%)",)J"
       R"J("border":"red","text":"","text_muted":"rgb(1, 2)","danger":"#12345",)J"
       R"J("success":"color(display-p3 0 1 0)"}})J",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   // Each optional colour here fails to parse, so panel, border, danger and
                   // success keep the dark built-ins and both texts fall back as if unreported.
                   t.text = "#ffffff";
                   t.text_muted = "#ffffff";
                 })},
      {"a light panel reported in the dark scheme gets dark text",
       R"({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b","panel":"#eeeeee"}})",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   // Readability is judged on the panel in use, not by scheme: a light #eeeeee
                   // panel in the dark scheme gets #111111.
                   t.panel = "#eeeeee";
                   t.text = "#111111";
                   t.text_muted = "#111111";
                 })},
      {"font family and size",
       R"({"scheme":"light","colors":{"bg":"#eef2f7","accent":"#f59f0b"},)"
       R"("font_family":" Inter; color: red","font_size":" 14.5px "})",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   t.text = "#111111";
                   t.text_muted = "#111111";
                   // Leading spaces go, ';' and ':' are dropped while the spaces after them stay,
                   // and the generic families are appended; " 14.5px " is read after trimming.
                   t.font_family = "Inter color red, ui-sans-serif, system-ui, sans-serif";
                   t.font_size_px = 14.5f;
                 })},
      {"a blank font family and an unusable size keep the built-in font",
       R"({"scheme":"light","colors":{"bg":"#eef2f7","accent":"#f59f0b"},)"
       R"("font_family":" \t ","font_size":"1rem"})",
       crm_theme(ThemeScheme::Light,
                 [](Theme& t) {
                   // A blank family keeps kFallbackFontFamily, and "1rem" is not read as a size,
                   // so the built-in 13 px stays.
                   t.text = "#111111";
                   t.text_muted = "#111111";
                 })},
      {"unused fields change nothing",
       R"({"title":"Ana sayfa","url":"https://crm.example/","general_theme":"x",)"
       R"("grid_palette":"y","scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b"},)"
       R"("font_family":null,"font_size":null,"extra":[1]})",
       crm_theme(ThemeScheme::Dark,
                 [](Theme& t) {
                   t.text = "#ffffff";
                   t.text_muted = "#ffffff";
                 })},
  };
  for (const Case& c : cases) {
    // ASSERT_TRUE ends the test at the first case with no theme, since the comparison after it
    // dereferences the optional.
    const std::optional<Theme> theme = theme_from_report(report_of(c.report));
    ASSERT_TRUE(theme) << c.name;
    expect_same_theme(*theme, c.expected, c.name);
  }
}

TEST(ThemeReport, UnusableReportsGiveNoTheme) {
  // Refused: a scheme other than exactly "light" or "dark", a missing or null scheme or colors,
  // colors lacking bg or accent, and a bg or accent that does not parse, such as "white", hsl() or
  // an empty string.
  const char* reports[] = {
      R"({"scheme":"Dark","colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"scheme":"LIGHT","colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"scheme":" dark","colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"scheme":"sepia","colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"scheme":null,"colors":{"bg":"#101010","accent":"#f59f0b"}})",
      R"({"scheme":"dark"})",
      R"({"scheme":"dark","colors":null})",
      R"({"scheme":"dark","colors":{}})",
      R"({"scheme":"dark","colors":{"accent":"#f59f0b","panel":"#222222"}})",
      R"({"scheme":"dark","colors":{"bg":"#101010","panel":"#222222"}})",
      R"({"scheme":"dark","colors":{"bg":"white","accent":"#f59f0b"}})",
      R"J({"scheme":"dark","colors":{"bg":"#101010","accent":"hsl(0, 100%, 50%)"}})J",
      R"({"scheme":"light","colors":{"bg":"","accent":""}})",
      R"({})",
  };
  for (const char* text : reports) {
    EXPECT_EQ(theme_from_report(report_of(text)), std::nullopt) << text;
  }
}

TEST(ThemeReport, FontSizeInPixelsWithinTenToSixteen) {
  struct Case {
    const char* text;
    float px;
  };
  // Sizes clamp to 10..16 and anything unreadable gives 13: "8px" → 10, "inf" → 16, "NaN" → 13.
  // "14pxpx" → 14 shows repeated "px" suffixes go, "12px;" and "12PX" show any other tail is
  // unreadable, and " 12 px " shows spaces are allowed.
  const Case cases[] = {
      {"13px", 13.0f},         {"8px", 10.0f},         {"24px", 16.0f},
      {"14.5px", 14.5f},       {"1rem", 13.0f},        {"", 13.0f},
      {"   ", 13.0f},          {"13pxpx", 13.0f},      {"14pxpx", 14.0f},
      {"15", 15.0f},           {" 12 px ", 12.0f},     {"12PX", 13.0f},
      {"px", 13.0f},           {"NaN", 13.0f},         {"nanpx", 13.0f},
      {"inf", 16.0f},          {"-infinitypx", 10.0f}, {"1e1px", 10.0f},
      {"-5px", 10.0f},         {"10px", 10.0f},        {"16px", 16.0f},
      {"15.9999px", 15.9999f}, {"1e40px", 16.0f},      {"12px;", 13.0f},
      {"+11px", 11.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(font_size_from_report(c.text), c.px) << '"' << c.text << '"';
  }
}

TEST(ThemeReport, FontFamilyKeepsOnlySafeCharacters) {
  const std::string generic = "ui-sans-serif, system-ui, sans-serif";
  struct Case {
    std::string reported;
    std::string family;
  };
  const std::vector<Case> cases = {
      {"Inter", "Inter, " + generic},
      {"'IBM Plex Sans', \"Noto Sans\", sans_x-1",
       "'IBM Plex Sans', \"Noto Sans\", sans_x-1, " + generic},
      {"Inter; } body { color: red", "Inter  body  color red, " + generic},
      {"a:b(c)/d\\e\tf{g}h;i<j>k", "abcdefghijk, " + generic},
      {";:{}()/\\", generic},
      // Only the commas at the very end go.
      {"  Roboto , , ", "Roboto ,, " + generic},
      {"Roboto ,,, ", "Roboto, " + generic},
      {", Roboto", ", Roboto, " + generic},
      {"Çağrı Sans, Ωmega, 思源黑体, ١٢٣", "Çağrı Sans, Ωmega, 思源黑体, ١٢٣, " + generic},
      {"Emoji 😀 Font\u00a0X", "Emoji  FontX, " + generic},
  };
  // Spaces are trimmed, the commas at the very end removed and spaces trimmed once more, with no
  // further round: "  Roboto , , " keeps "Roboto ,", while "Roboto ,,, " becomes "Roboto".
  for (const Case& c : cases) {
    EXPECT_EQ(clean_font_family(c.reported), c.family) << c.reported;
  }

  // Keeping stops after 200 kept characters; dropped ones do not count, and
  // a letter of several bytes counts once.
  const std::string long_family = std::string(150, ';') + std::string(199, 'a') + "ğ" + "bcd";
  // The 150 semicolons are dropped uncounted; 199 'a' plus the two-byte 'ğ' make 200 kept
  // characters, so "bcd" is cut.
  EXPECT_EQ(clean_font_family(long_family), std::string(199, 'a') + "ğ, " + generic);
  const std::string trailing_comma = std::string(199, 'x') + ",yz";
  // Here 199 'x' and the comma make 200, so "yz" is cut and the now-final comma removed.
  EXPECT_EQ(clean_font_family(trailing_comma), std::string(199, 'x') + ", " + generic);
}

TEST(ThemeReport, FontFamilyFromTheReport) {
  // base leaves the top object open; each case appends its font_family member and the closing
  // brace.
  const std::string base = R"({"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b"})";
  struct Case {
    const char* font_family;  // JSON value
    std::string expected;
  };
  // An empty or blank family keeps kFallbackFontFamily, but one emptied only by dropping
  // characters gives just the generic list.
  const std::vector<Case> cases = {
      {R"("")", std::string(kFallbackFontFamily)},
      {R"("   ")", std::string(kFallbackFontFamily)},
      {R"(";{}:")", "ui-sans-serif, system-ui, sans-serif"},
      {R"("Inter")", "Inter, ui-sans-serif, system-ui, sans-serif"},
  };
  for (const Case& c : cases) {
    const auto theme =
        theme_from_report(report_of(base + R"(,"font_family":)" + c.font_family + "}"));
    ASSERT_TRUE(theme) << c.font_family;
    EXPECT_EQ(theme->font_family, c.expected) << c.font_family;
    EXPECT_EQ(theme->font_size_px, 13.0f) << c.font_family;
  }
}

}  // namespace
}  // namespace telvo::theme
