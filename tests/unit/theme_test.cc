/*
 * Tests the theme model: enum names, built-in themes, the desktop accent table, the JSON writer
 * and reader, the on-disk cache and the choice of start theme. The start theme comes from a valid
 * cache in the configuration folder, otherwise from the desktop accent read through a
 * CommandRunner, otherwise from the dark built-in theme. FakeGsettings replaces that runner,
 * answering with set output and logging each argument vector. run_command_stdout is also tested
 * directly, including that its pipe does not reach programs other threads start.
 */
#include "theme/theme.h"
#include "result_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "theme/color.h"
#include "theme/start_theme.h"
#include "theme/theme_cache.h"

namespace telvo::theme {
namespace {

using telvo::testing::read_file;

using telvo::testing::error_of;
using telvo::testing::value_of;

namespace fs = std::filesystem;

// The exact text theme_json gives for the dark built-in theme: thirteen keys in field order, no
// spaces, the size written as 13.0; dark_with edits copies of it to build refused inputs.
constexpr const char* kDarkJson =
    R"({"source":"fallback","scheme":"dark","bg":"#101010","panel":"#2f2f2f",)"
    R"("border":"#454545","text":"#f7f9fc","text_muted":"#c7d2e2","accent":"#f59f0b",)"
    R"("accent_text":"#111111","danger":"#ee5a5a","success":"#40d67c",)"
    R"("font_family":"'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif",)"
    R"("font_size_px":13.0})";

// A theme unlike either built-in one, so a reader that fills in defaults shows.
Theme crm_light_theme() {
  Theme theme;
  theme.source = ThemeSource::Crm;
  theme.scheme = ThemeScheme::Light;
  theme.bg = "#fafafa";
  theme.panel = "#f0f0f0";
  theme.border = "#cccccc";
  theme.text = "#222222";
  theme.text_muted = "#555555";
  theme.accent = "#3584e4";
  theme.accent_text = "#111111";
  theme.danger = "#aa0000";
  theme.success = "#00aa00";
  // The quoted family and the 14.5 px size also exercise the writer's escaping and a size that is
  // not whole.
  theme.font_family = "\"Noto Sans\", ui-sans-serif, system-ui, sans-serif";
  theme.font_size_px = 14.5f;
  return theme;
}

// On a writer error the failure is recorded and "" returned, so the caller's comparison fails too
// instead of reading an empty optional.
std::string json_of(const Theme& theme) {
  const std::optional<std::string> json = theme_json(theme);
  EXPECT_TRUE(json);
  return json.value_or("");
}

// ---------------------------------------------------------------------------
// Names of the enumerations
// ---------------------------------------------------------------------------

TEST(ThemeNames, JsonAndVariantNames) {
  // Each source has a lower-case JSON name and a capitalised variant name; only the JSON name is
  // read back, so the variant name gives nullopt.
  const struct {
    ThemeSource source;
    const char* json;
    const char* variant;
  } sources[] = {{ThemeSource::Crm, "crm", "Crm"},
                 {ThemeSource::Os, "os", "Os"},
                 {ThemeSource::Fallback, "fallback", "Fallback"}};
  for (const auto& s : sources) {
    EXPECT_EQ(theme_source_json_name(s.source), s.json);
    EXPECT_EQ(theme_source_variant_name(s.source), s.variant);
    EXPECT_EQ(theme_source_variant(s.json), s.source);
    EXPECT_EQ(theme_source_variant(s.variant), std::nullopt);
  }
  EXPECT_EQ(static_cast<int>(ThemeSource::Crm), 0);
  EXPECT_EQ(static_cast<int>(ThemeSource::Fallback), 2);

  EXPECT_EQ(theme_scheme_json_name(ThemeScheme::Light), "light");
  EXPECT_EQ(theme_scheme_json_name(ThemeScheme::Dark), "dark");
  EXPECT_EQ(theme_scheme_variant_name(ThemeScheme::Light), "Light");
  EXPECT_EQ(theme_scheme_variant_name(ThemeScheme::Dark), "Dark");
  EXPECT_EQ(theme_scheme_variant("light"), ThemeScheme::Light);
  EXPECT_EQ(theme_scheme_variant("Dark"), std::nullopt);
}

TEST(ThemeNames, ParseVariantFormsAndErrors) {
  using nlohmann::json;
  // A source or scheme is read from a bare string or from a one-key object whose value is null.
  EXPECT_EQ(value_of(parse_theme_source(json("os"))), ThemeSource::Os);
  EXPECT_EQ(value_of(parse_theme_source(json::parse(R"({"crm":null})"))), ThemeSource::Crm);
  EXPECT_EQ(value_of(parse_theme_scheme(json::parse(R"({"light":null})"))), ThemeScheme::Light);

  // The refusal message lists the accepted names, each in backticks.
  const std::string source_error = error_of(parse_theme_source(json("blue"))).value_or("");
  EXPECT_NE(source_error.find("`crm`, `os`, `fallback`"), std::string::npos) << source_error;
  const std::string scheme_error = error_of(parse_theme_scheme(json("Dark"))).value_or("");
  EXPECT_NE(scheme_error.find("`light`, `dark`"), std::string::npos) << scheme_error;
  // An object whose value is not null, one with two keys or an unknown key, a number and JSON null
  // are all refused.
  EXPECT_EQ(value_of(parse_theme_source(json::parse(R"({"crm":1})"))), std::nullopt);
  EXPECT_EQ(value_of(parse_theme_source(json::parse(R"({"crm":null,"os":null})"))), std::nullopt);
  EXPECT_EQ(value_of(parse_theme_source(json::parse(R"({"nope":null})"))), std::nullopt);
  EXPECT_EQ(value_of(parse_theme_source(json(2))), std::nullopt);
  EXPECT_EQ(value_of(parse_theme_source(json())), std::nullopt);
}

// ---------------------------------------------------------------------------
// Built-in themes and desktop accents
// ---------------------------------------------------------------------------

TEST(ThemeFallback, DarkFieldByField) {
  // These are the same values kDarkJson spells out.
  const Theme t = fallback_theme(ThemeScheme::Dark);
  EXPECT_EQ(t.source, ThemeSource::Fallback);
  EXPECT_EQ(t.scheme, ThemeScheme::Dark);
  EXPECT_EQ(t.bg, "#101010");
  EXPECT_EQ(t.panel, "#2f2f2f");
  EXPECT_EQ(t.border, "#454545");
  EXPECT_EQ(t.text, "#f7f9fc");
  EXPECT_EQ(t.text_muted, "#c7d2e2");
  EXPECT_EQ(t.accent, "#f59f0b");
  EXPECT_EQ(t.accent_text, "#111111");
  EXPECT_EQ(t.danger, "#ee5a5a");
  EXPECT_EQ(t.success, "#40d67c");
  EXPECT_EQ(t.font_family, "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif");
  EXPECT_EQ(t.font_size_px, 13.0f);
}

TEST(ThemeFallback, LightFieldByField) {
  const Theme t = fallback_theme(ThemeScheme::Light);
  EXPECT_EQ(t.source, ThemeSource::Fallback);
  EXPECT_EQ(t.scheme, ThemeScheme::Light);
  EXPECT_EQ(t.bg, "#eef2f7");
  EXPECT_EQ(t.panel, "#ffffff");
  EXPECT_EQ(t.border, "#94a3b8");
  EXPECT_EQ(t.text, "#0f172a");
  EXPECT_EQ(t.text_muted, "#5b6478");
  EXPECT_EQ(t.accent, "#f59f0b");
  EXPECT_EQ(t.accent_text, "#111111");
  EXPECT_EQ(t.danger, "#ee5a5a");
  EXPECT_EQ(t.success, "#40d67c");
  EXPECT_EQ(t.font_family, "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif");
  EXPECT_EQ(t.font_size_px, 13.0f);
}

// Names match exactly, so case or a trailing space gives nullptr; each hex prints back unchanged
// through color_text, and readable_text_color gives white only for red and purple.
TEST(ThemeDesktopAccents, TableAndReadableTextColumn) {
  const struct {
    const char* name;
    const char* accent;
    const char* accent_text;
  } expected[] = {
      {"blue", "#3584e4", "#111111"},   {"teal", "#2190a4", "#111111"},
      {"green", "#3a944a", "#111111"},  {"yellow", "#c88800", "#111111"},
      {"orange", "#ed5b00", "#111111"}, {"red", "#e62d42", "#ffffff"},
      {"pink", "#d56199", "#111111"},   {"purple", "#9141ac", "#ffffff"},
      {"slate", "#6f8396", "#111111"},
  };
  // Matching the size means the table holds nothing beyond the nine rows below.
  ASSERT_EQ(kDesktopAccents.size(), std::size(expected));
  for (const auto& row : expected) {
    const DesktopAccent* accent = find_desktop_accent(row.name);
    ASSERT_NE(accent, nullptr) << row.name;
    EXPECT_EQ(accent->accent, row.accent);
    const auto colour = parse_color_over(accent->accent, kBlack);
    ASSERT_TRUE(colour) << row.name;
    EXPECT_EQ(color_text(*colour), row.accent);
    EXPECT_EQ(readable_text_color(*colour), row.accent_text) << row.name;
  }
  EXPECT_EQ(find_desktop_accent("Purple"), nullptr);
  EXPECT_EQ(find_desktop_accent("purple "), nullptr);
  EXPECT_EQ(find_desktop_accent(""), nullptr);
}

// ---------------------------------------------------------------------------
// Theme JSON
// ---------------------------------------------------------------------------

TEST(ThemeJson, BuiltInDarkByteExact) {
  EXPECT_EQ(json_of(fallback_theme(ThemeScheme::Dark)), kDarkJson);
}

TEST(ThemeJson, KeysInFieldOrderWithNamesOfSourceAndScheme) {
  // Source and scheme appear under their JSON names, 14.5 is written as is, and the quotes in the
  // family become \".
  EXPECT_EQ(json_of(crm_light_theme()),
            R"({"source":"crm","scheme":"light","bg":"#fafafa","panel":"#f0f0f0",)"
            R"("border":"#cccccc","text":"#222222","text_muted":"#555555",)"
            R"("accent":"#3584e4","accent_text":"#111111","danger":"#aa0000",)"
            R"("success":"#00aa00","font_family":"\"Noto Sans\", ui-sans-serif, )"
            R"(system-ui, sans-serif","font_size_px":14.5})");
}

TEST(ThemeJson, EscapesTexts) {
  Theme theme = fallback_theme(ThemeScheme::Dark);
  theme.font_family = "a\"b\\c\nd\te\x01\x1f/ğ";
  const std::string json = json_of(theme);
  EXPECT_NE(json.find(R"("font_family":"a\"b\\c\nd\te\u0001\u001f/ğ")"), std::string::npos) << json;
  EXPECT_EQ(value_of(parse_theme_json(json)), theme);
}

TEST(ThemeJson, TextThatIsNotUtf8IsAWriterError) {
  Theme theme = fallback_theme(ThemeScheme::Dark);
  // The lone 0xff byte is not UTF-8, so theme_json fails and its error names the field.
  theme.font_family = "bad \xff";
  const std::string error = error_of(theme_json(theme)).value_or("");
  EXPECT_NE(error.find("font_family"), std::string::npos) << error;
}

struct FontSizeCase {
  float value;
  const char* expected;
};

class ThemeFontSize : public ::testing::TestWithParam<FontSizeCase> {};

TEST_P(ThemeFontSize, ShortestFormThatReadsBack) {
  // Writing appends, so the leading "x" must survive. Whole values keep ".0" (13.0, 16777216.0),
  // 13.1f prints as "13.1" though its binary value is not exactly 13.1, 0.000001 stays plain while
  // 1.5e-7, 1e30 and the largest float take exponent form, and NaN and infinities print null.
  const FontSizeCase& c = GetParam();
  std::string out = "x";
  write_font_size_px(out, c.value);
  EXPECT_EQ(out, std::string("x") + c.expected);
  // Only finite values are read back, since "null" is no number.
  if (std::isfinite(c.value)) {
    // Reads back as the same 32-bit float.
    float back = 0;
    const std::string text = out.substr(1);
    // from_chars in its default format reads both plain and exponent forms; ptr at the end proves
    // the whole text was consumed.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(result.ptr, text.data() + text.size());
    EXPECT_EQ(back, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ThemeTable, ThemeFontSize,
    ::testing::Values(FontSizeCase{13.0f, "13.0"}, FontSizeCase{12.5f, "12.5"},
                      FontSizeCase{13.1f, "13.1"}, FontSizeCase{14.3f, "14.3"},
                      FontSizeCase{0.1f, "0.1"}, FontSizeCase{10.0f, "10.0"},
                      FontSizeCase{0.0f, "0.0"}, FontSizeCase{-0.0f, "-0.0"},
                      FontSizeCase{-2.25f, "-2.25"}, FontSizeCase{1234567.0f, "1234567.0"},
                      FontSizeCase{16777216.0f, "16777216.0"}, FontSizeCase{0.001f, "0.001"},
                      FontSizeCase{1e-6f, "0.000001"}, FontSizeCase{1.5e-7f, "1.5e-7"},
                      FontSizeCase{1e30f, "1e30"}, FontSizeCase{3.4028235e38f, "3.4028235e38"},
                      FontSizeCase{1e-45f, "1e-45"},
                      FontSizeCase{std::numeric_limits<float>::quiet_NaN(), "null"},
                      FontSizeCase{std::numeric_limits<float>::infinity(), "null"},
                      FontSizeCase{-std::numeric_limits<float>::infinity(), "null"}));

TEST(ThemeJson, NotFiniteFontSizeIsNull) {
  Theme theme = fallback_theme(ThemeScheme::Dark);
  theme.font_size_px = std::numeric_limits<float>::quiet_NaN();
  const std::string json = json_of(theme);
  EXPECT_TRUE(json.ends_with(R"(,"font_size_px":null})")) << json;
  // null is no font size: such a text is no theme.
  EXPECT_EQ(value_of(parse_theme_json(json)), std::nullopt);
}

// ---------------------------------------------------------------------------
// Reading a theme
// ---------------------------------------------------------------------------

TEST(ThemeRead, RoundTrips) {
  for (const Theme& theme :
       {fallback_theme(ThemeScheme::Dark), fallback_theme(ThemeScheme::Light), crm_light_theme()}) {
    EXPECT_EQ(value_of(parse_theme_json(json_of(theme))), theme);
  }
  Theme odd = crm_light_theme();
  // 13.1f comes back as the same float because the writer prints a form that reads back exactly.
  odd.font_size_px = 13.1f;
  odd.bg = "not a colour";  // a cached theme is used exactly as stored
  EXPECT_EQ(value_of(parse_theme_json(json_of(odd))), odd);
}

TEST(ThemeRead, AcceptsAnyKeyOrderWhiteSpaceAndVariantObjects) {
  // Keys in any order, whitespace with tabs around the object, variant objects for source and
  // scheme and an integer size are all accepted, and unknown keys are ignored; colour strings such
  // as "#g" are stored unchecked.
  const std::string text = R"(
    { "font_size_px" : 14, "font_family":"F", "success":"#5", "danger":"#4",
      "accent_text":"#3", "accent":"#2", "text_muted":"#1", "text":"#0",
      "border":"#b", "panel":"#p", "bg":"#g",
      "scheme": {"light": null}, "source": {"os": null}, "comment": [1, 2] }
     	
  )";
  const auto theme = parse_theme_json(text);
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_EQ(theme->source, ThemeSource::Os);
  EXPECT_EQ(theme->scheme, ThemeScheme::Light);
  EXPECT_EQ(theme->bg, "#g");
  EXPECT_EQ(theme->panel, "#p");
  EXPECT_EQ(theme->border, "#b");
  EXPECT_EQ(theme->text, "#0");
  EXPECT_EQ(theme->text_muted, "#1");
  EXPECT_EQ(theme->accent, "#2");
  EXPECT_EQ(theme->accent_text, "#3");
  EXPECT_EQ(theme->danger, "#4");
  EXPECT_EQ(theme->success, "#5");
  EXPECT_EQ(theme->font_family, "F");
  EXPECT_EQ(theme->font_size_px, 14.0f);
}

TEST(ThemeRead, EveryKeyIsRequired) {
  // ordered_json keeps kDarkJson's key order, so items() visits the thirteen keys in field order.
  const nlohmann::ordered_json whole = nlohmann::ordered_json::parse(kDarkJson);
  ASSERT_EQ(whole.size(), 13u);
  for (const auto& [key, value] : whole.items()) {
    nlohmann::ordered_json partial = whole;
    // Each key is removed from a fresh copy in turn, and the reader's error must name that key.
    partial.erase(key);
    const std::string error = error_of(parse_theme_json(partial.dump())).value_or("");
    EXPECT_NE(error.find(key), std::string::npos) << key << ": " << error;
  }
}

struct RefuseCase {
  const char* name;
  std::string text;
};

// gtest prints a failing parameter with this, so the case name shows instead of raw bytes.
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

// kDarkJson with `from` replaced by `to`.
std::string dark_with(const std::string& from, const std::string& to) {
  std::string text = kDarkJson;
  // Only the first match is replaced: "#101010" first occurs as bg, and "13.0}" only at the end.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

class ThemeReadRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(ThemeReadRefuses, WholeTextUnusable) {
  EXPECT_EQ(value_of(parse_theme_json(GetParam().text)), std::nullopt);
}

// The text must be one JSON object and nothing else: no byte order mark, trailing comma, comment
// or second object. Source and scheme need their exact names or a null-valued variant object, the
// size a finite number (null, "13" and 1e400 are refused), and colours strings of valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    ThemeTable, ThemeReadRefuses,
    ::testing::Values(RefuseCase{"Empty", ""}, RefuseCase{"Blank", " \n"},
                      RefuseCase{"Null", "null"}, RefuseCase{"Array", "[]"},
                      RefuseCase{"NotJson", "tema"},
                      RefuseCase{"TrailingText", std::string(kDarkJson) + "x"},
                      RefuseCase{"TwoObjects", std::string(kDarkJson) + kDarkJson},
                      RefuseCase{"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kDarkJson)},
                      RefuseCase{"Cut", std::string(kDarkJson).substr(0, 60)},
                      RefuseCase{"TrailingComma", dark_with("13.0}", "13.0,}")},
                      RefuseCase{"Comment", dark_with("13.0}", "13.0 /* x */}")},
                      RefuseCase{"SourceUpperCase", dark_with(R"("fallback")", R"("Fallback")")},
                      RefuseCase{"SourceUnknown", dark_with(R"("fallback")", R"("blue")")},
                      RefuseCase{"SourceNumber", dark_with(R"("fallback")", "2")},
                      RefuseCase{"SourceObjectWithValue",
                                 dark_with(R"("fallback")", R"({"crm":0})")},
                      RefuseCase{"SchemeUnknown", dark_with(R"("dark")", R"("dim")")},
                      RefuseCase{"SchemeNull", dark_with(R"("dark")", "null")},
                      RefuseCase{"FontSizeNull", dark_with("13.0}", "null}")},
                      RefuseCase{"FontSizeText", dark_with("13.0}", "\"13\"}")},
                      RefuseCase{"FontSizeOverflow", dark_with("13.0}", "1e400}")},
                      RefuseCase{"ColourNotText", dark_with(R"("#101010")", "16")},
                      RefuseCase{"ColourNull", dark_with(R"("#101010")", "null")},
                      RefuseCase{"NotUtf8InText", dark_with("#101010", "#10\xff")}));

TEST(ThemeRead, ErrorNamesTheExpectedStruct) {
  // When the top level is not an object, the error names the expected type, "struct Theme".
  const std::string error = error_of(parse_theme_json("[1]")).value_or("");
  EXPECT_NE(error.find("struct Theme"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// Theme cache and start theme
// ---------------------------------------------------------------------------

using telvo::testing::TempDir;

void write_file(const fs::path& path, const std::string& content) {
  // The ofstream is a temporary, so the file is written and closed at the end of this statement.
  std::ofstream(path, std::ios::binary) << content;
}

// Used to show that no temporary file is left beside the cache.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Stands in for gsettings: answers with `output` and remembers each call.
struct FakeGsettings {
  std::optional<std::string> output;
  std::vector<std::vector<std::string>> calls;

  // The lambda captures this, so the FakeGsettings must outlive the runner; each call is logged
  // before output is returned.
  CommandRunner runner() {
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return output;
    };
  }
};

// The start theme as set-up chooses it, from the folder's cache and the
// desktop's accent colour as `run` reports it.
Theme start_theme_in(const std::optional<fs::path>& config_dir,
                     const CommandRunner& run = run_command_stdout) {
  // The desktop accent is passed as a callable so choose_start_theme can skip running gsettings
  // when the cache is valid, which the call counts below check; run is captured by reference and
  // must live through the call.
  return choose_start_theme(start_theme_cache(config_dir),
                            [&] { return desktop_accent_theme(run); });
}

const std::vector<std::string> kGsettingsArgv = {"gsettings", "get", "org.gnome.desktop.interface",
                                                 "accent-color"};

TEST(ThemeCache, WritesWholeFileCreatingFolders) {
  TempDir temp;
  // Neither a nor b exists yet, so write_theme_cache must create both.
  const fs::path dir = temp.path() / "a" / "b";
  const Theme theme = crm_light_theme();
  EXPECT_EQ(error_of(write_theme_cache(dir, theme)), std::nullopt);
  EXPECT_EQ(read_file(dir / "theme-cache.json"), json_of(theme));  // no line end after it
  // A single file shows the temporary used while writing was renamed away.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"theme-cache.json"});
  EXPECT_EQ(read_theme_cache(dir), theme);

  // A shorter theme replaces a longer one completely.
  Theme shorter = fallback_theme(ThemeScheme::Dark);
  // A shorter text over a longer one checks that no tail of the old file survives.
  shorter.font_family = "x";
  EXPECT_EQ(error_of(write_theme_cache(dir, shorter)), std::nullopt);
  EXPECT_EQ(read_file(dir / "theme-cache.json"), json_of(shorter));
  EXPECT_EQ(names_in(dir), std::set<std::string>{"theme-cache.json"});
}

TEST(ThemeCache, NewFileIsTheUsersAloneWhateverTheUmask) {
  TempDir temp;
  const mode_t old_mask = ::umask(022);
  // Under umask 022 a plainly created file would be 0644, yet 0600 is required; the mask is
  // restored right after this call, before an ASSERT could return early with 022 still set.
  const auto error = error_of(write_theme_cache(temp.path(), crm_light_theme()));
  ::umask(old_mask);
  ASSERT_EQ(error, std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / "theme-cache.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ThemeCache, FailuresAreReportedAndLeaveNoTemporaryFile) {
  TempDir temp;
  // The folder cannot be created under a regular file.
  write_file(temp.path() / "plain", "x");
  EXPECT_TRUE(error_of(write_theme_cache(temp.path() / "plain" / "sub", crm_light_theme())));

  // The cache name taken by a folder: the rename fails.
  const fs::path dir = temp.path() / "cfg";
  // A non-empty folder at the cache's name makes the rename onto it fail.
  fs::create_directories(dir / "theme-cache.json" / "inside");
  EXPECT_TRUE(error_of(write_theme_cache(dir, crm_light_theme())));
  // Only that folder remains, so the temporary file was removed after the failure.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"theme-cache.json"});

  // A theme that cannot be written as JSON writes nothing.
  const fs::path other = temp.path() / "other";
  Theme bad = crm_light_theme();
  // "\xff" is not UTF-8, so the writer fails before any file is created.
  bad.bg = "\xff";
  EXPECT_TRUE(error_of(write_theme_cache(other, bad)));
  EXPECT_FALSE(fs::exists(other / "theme-cache.json"));
}

TEST(ThemeCache, ReadRefusesMissingOrBrokenFiles) {
  TempDir temp;
  EXPECT_EQ(read_theme_cache(temp.path()), std::nullopt);
  // A cut file is refused, while a trailing newline after a whole object is accepted.
  write_file(temp.path() / "theme-cache.json", std::string(kDarkJson).substr(0, 40));
  EXPECT_EQ(read_theme_cache(temp.path()), std::nullopt);
  write_file(temp.path() / "theme-cache.json", std::string(kDarkJson) + "\n");
  EXPECT_EQ(read_theme_cache(temp.path()), fallback_theme(ThemeScheme::Dark));
}

TEST(ThemeStart, ValidCacheIsUsedAsIsWithoutGsettings) {
  TempDir temp;
  Theme cached = crm_light_theme();
  write_file(temp.path() / "theme-cache.json", json_of(cached));
  FakeGsettings gsettings{"'purple'\n", {}};
  // With a valid cache the stored theme is returned unchanged and gsettings is not run.
  EXPECT_EQ(start_theme_in(temp.path(), gsettings.runner()), cached);
  EXPECT_TRUE(gsettings.calls.empty());
}

TEST(ThemeStart, DesktopAccentWhenThereIsNoCache) {
  TempDir temp;
  FakeGsettings gsettings{"'purple'\n", {}};
  const Theme theme = start_theme_in(temp.path(), gsettings.runner());
  ASSERT_EQ(gsettings.calls.size(), 1u);
  EXPECT_EQ(gsettings.calls[0], kGsettingsArgv);

  // The OS theme is the dark built-in with source Os and the desktop accent's colours, here
  // #9141ac with white accent text.
  Theme expected = fallback_theme(ThemeScheme::Dark);
  expected.source = ThemeSource::Os;
  expected.accent = "#9141ac";
  expected.accent_text = "#ffffff";
  EXPECT_EQ(theme, expected);
  // The start theme is never written to the cache.
  EXPECT_FALSE(fs::exists(temp.path() / "theme-cache.json"));
}

TEST(ThemeStart, BrokenCacheFallsThroughToGsettings) {
  // Not JSON, an object without keys, and a whole theme followed by a stray 0xff byte: each is
  // refused, so gsettings is consulted.
  for (const std::string& content :
       {std::string("not json"), std::string("{}"), std::string(kDarkJson) + "\xff"}) {
    TempDir temp;
    write_file(temp.path() / "theme-cache.json", content);
    FakeGsettings gsettings{"'blue'\n", {}};
    const Theme theme = start_theme_in(temp.path(), gsettings.runner());
    EXPECT_EQ(gsettings.calls.size(), 1u) << content;
    EXPECT_EQ(theme.source, ThemeSource::Os) << content;
    EXPECT_EQ(theme.accent, "#3584e4");
    EXPECT_EQ(theme.accent_text, "#111111");
  }
}

TEST(ThemeStart, NoConfigurationFolderMeansNoCache) {
  FakeGsettings gsettings{std::nullopt, {}};
  // No folder and an empty path both skip the cache; gsettings runs each time, hence two calls,
  // and with no output the dark built-in is used.
  EXPECT_EQ(start_theme_in(std::nullopt, gsettings.runner()), fallback_theme(ThemeScheme::Dark));
  EXPECT_EQ(start_theme_in(fs::path(), gsettings.runner()), fallback_theme(ThemeScheme::Dark));
  EXPECT_EQ(gsettings.calls.size(), 2u);
}

struct GsettingsCase {
  const char* name;
  std::optional<std::string> output;  // nothing: could not start, or failed
  const char* accent;                 // nullptr: the dark built-in theme
  const char* accent_text = nullptr;
};

void PrintTo(const GsettingsCase& c, std::ostream* os) { *os << c.name; }

class ThemeStartGsettings : public ::testing::TestWithParam<GsettingsCase> {};

TEST_P(ThemeStartGsettings, ChoosesAccentOrFallback) {
  const GsettingsCase& c = GetParam();
  FakeGsettings gsettings{c.output, {}};
  const Theme theme = start_theme_in(std::nullopt, gsettings.runner());
  Theme expected = fallback_theme(ThemeScheme::Dark);
  // A recognised accent turns the dark built-in into an Os theme with that accent; otherwise the
  // dark built-in is expected unchanged.
  if (c.accent) {
    expected.source = ThemeSource::Os;
    expected.accent = c.accent;
    expected.accent_text = c.accent_text;
  }
  EXPECT_EQ(theme, expected);
}

// Surrounding whitespace is trimmed, apostrophes and then double quotes are stripped, and the rest
// must match a table name exactly: "''pink''" and "'\"orange\"'" work, while "' blue'" keeps its
// inner space and fails.
INSTANTIATE_TEST_SUITE_P(
    ThemeTable, ThemeStartGsettings,
    ::testing::Values(GsettingsCase{"FailedOrMissing", std::nullopt, nullptr},
                      GsettingsCase{"Empty", "", nullptr},
                      GsettingsCase{"UnknownName", "'magenta'\n", nullptr},
                      GsettingsCase{"CaseMatters", "'Purple'\n", nullptr},
                      GsettingsCase{"NotUtf8", "'blue'\xff\n", nullptr},
                      GsettingsCase{"Red", "'red'\n", "#e62d42", "#ffffff"},
                      GsettingsCase{"BareName", "slate", "#6f8396", "#111111"},
                      GsettingsCase{"DoubleQuotes", "\"teal\"\n", "#2190a4", "#111111"},
                      GsettingsCase{"SpacesAround", " \t'green' \r\n", "#3a944a", "#111111"},
                      GsettingsCase{"RepeatedApostrophes", "''pink''", "#d56199", "#111111"},
                      GsettingsCase{"ApostrophesThenDoubleQuotes", "'\"orange\"'", "#ed5b00",
                                    "#111111"},
                      // Apostrophes are stripped before double quotes, so these stay.
                      GsettingsCase{"DoubleQuotesAroundApostrophes", "\"'yellow'\"", nullptr},
                      GsettingsCase{"SpaceInsideQuotes", "' blue'", nullptr}));

// The real runner: an argument vector, found on PATH, no shell.
TEST(ThemeRunner, SpawnsAndReadsStandardOutput) {
  // printf shows the argument vector arrives unchanged, with no expansion of $HOME or word
  // splitting; only standard output is returned, and a non-zero exit gives nullopt even after
  // output.
  EXPECT_EQ(run_command_stdout({"printf", "%s|%s", "a b", "$HOME"}), "a b|$HOME");
  EXPECT_EQ(run_command_stdout({"sh", "-c", "echo err >&2; echo out"}), "out\n");
  EXPECT_EQ(run_command_stdout({"false"}), std::nullopt);
  EXPECT_EQ(run_command_stdout({"sh", "-c", "echo partial; exit 3"}), std::nullopt);
  // An unknown program and an empty vector also give nullopt.
  EXPECT_EQ(run_command_stdout({"telvo-no-such-program-x"}), std::nullopt);
  EXPECT_EQ(run_command_stdout({}), std::nullopt);
}

// The pipes of the program's own descriptors that a program started by
// another thread would inherit.
std::vector<int> inheritable_pipes() {
  std::vector<int> found;
  // /proc/self/fd lists this process's open descriptors as links, and a pipe's link target starts
  // with "pipe:".
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    // Links that cannot be read and anything but a pipe are skipped.
    if (error || !target.string().starts_with("pipe:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    // Descriptors 0 to 2 are left out, as are close-on-exec ones, which a started program does not
    // receive.
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(fd);
  }
  return found;
}

// While the child runs, its output pipe stays out of whatever another thread
// starts meanwhile: a process that inherited the write end would keep the
// read from ever reaching the end of the output.
TEST(ThemeRunner, OutputPipeIsNotInheritedByOtherPrograms) {
  TempDir temp;
  const fs::path fifo = temp.path() / "answer";
  // cat blocks opening the fifo until the test opens it for writing, which keeps the child, and so
  // the runner's pipe, open while the check runs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // What the test process was given when it started is not the runner's.
  const std::vector<int> given = inheritable_pipes();
  std::optional<std::string> output;
  // The runner waits for cat to exit, so it runs on its own thread.
  std::thread runner([&] { output = run_command_stdout({"cat", fifo.string()}); });
  // Opening the fifo for writing returns once the child has it open for
  // reading: the child runs, and its output pipe is open here.
  const int answer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(answer, 0);
  // An unchanged set means each pipe the runner opened is close-on-exec.
  EXPECT_EQ(inheritable_pipes(), given);
  // Nine bytes: the quoted name and its newline.
  ASSERT_EQ(::write(answer, "'purple'\n", 9), 9);
  ::close(answer);
  // Closing the only writer just before gave cat end of file, so it exits and the runner returns.
  runner.join();
  EXPECT_EQ(output, "'purple'\n");
}

TEST(ThemeRunner, StartThemeRunsGsettingsFromPath) {
  TempDir temp;
  const fs::path script = temp.path() / "gsettings";
  // The script exits 1 for any other arguments, which would leave the dark built-in.
  write_file(script,
             "#!/bin/sh\n"
             "[ \"$*\" = 'get org.gnome.desktop.interface accent-color' ] || exit 1\n"
             "printf \"'purple'\\n\"\n");
  // owner_all includes execute permission, needed to run the script from PATH.
  fs::permissions(script, fs::perms::owner_all);
  // The old PATH is kept, an unset one as empty, so it can be put back after the run.
  const char* old_path = ::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (temp.path().string() + ":" + saved).c_str(), 1);
  // The script's folder now leads PATH, so it wins over any installed gsettings; no runner is
  // given, so run_command_stdout searches PATH, and PATH is reset right after.
  const Theme theme = start_theme_in(std::nullopt);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(theme.source, ThemeSource::Os);
  EXPECT_EQ(theme.accent, "#9141ac");
  EXPECT_EQ(theme.accent_text, "#ffffff");
}

}  // namespace
}  // namespace telvo::theme
