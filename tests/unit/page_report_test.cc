#include "theme/page_report.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace telvo::theme {
namespace {

using json = nlohmann::ordered_json;

TEST(PageReport, ReadsEveryFieldAndIgnoresOtherKeys) {
  const json value = json::parse(R"({
    "title": "Müşteriler", "url": "https://crm.example/customers", "scheme": "dark",
    "general_theme": "midnight", "grid_palette": "blue", "font_family": "Inter",
    "font_size": "13px", "colors": {"text": "#eee", "bg": "#101010", "link": "#00f"},
    "unknown": {"nested": [1, 2]}, "version": 3})");
  const auto report = parse_page_report(value);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->title, "Müşteriler");
  EXPECT_EQ(report->url, "https://crm.example/customers");
  EXPECT_EQ(report->scheme, "dark");
  EXPECT_EQ(report->general_theme, "midnight");
  EXPECT_EQ(report->grid_palette, "blue");
  EXPECT_EQ(report->font_family, "Inter");
  EXPECT_EQ(report->font_size, "13px");
  // Every colour is kept, in key order, the unused ones too.
  const std::map<std::string, std::string> colors = {
      {"bg", "#101010"}, {"link", "#00f"}, {"text", "#eee"}};
  EXPECT_EQ(report->colors, colors);
}

TEST(PageReport, NullAndAbsentAreTheSame) {
  const auto empty = parse_page_report(json::object());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, PageReport{});
  const auto nulls = parse_page_report(
      json::parse(R"({"title":null,"url":null,"scheme":null,"general_theme":null,)"
                  R"("grid_palette":null,"font_family":null,"font_size":null,"colors":null})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, PageReport{});
  // An empty colour object is present, unlike null.
  const auto no_colors = parse_page_report(json::parse(R"({"colors":{}})"));
  ASSERT_TRUE(no_colors) << no_colors.error();
  EXPECT_EQ(no_colors->colors, (std::map<std::string, std::string>{}));
}

TEST(PageReport, RefusesValuesOfTheWrongShape) {
  struct Case {
    const char* value;
    const char* why;
  };
  const std::vector<Case> cases = {
      {R"([1, 2])", "invalid type: sequence, expected struct PageReport"},
      {R"("{}")", "invalid type: string \"{}\", expected struct PageReport"},
      {R"(null)", "invalid type: null, expected struct PageReport"},
      {R"(7)", "invalid type: integer `7`, expected struct PageReport"},
      {R"({"scheme": 1})", "invalid type: integer `1`, expected a string (at `scheme`)"},
      {R"({"title": true})", "invalid type: boolean `true`, expected a string (at `title`)"},
      {R"({"font_size": 13})", "invalid type: integer `13`, expected a string (at `font_size`)"},
      {R"({"font_family": ["Inter"]})",
       "invalid type: sequence, expected a string (at `font_family`)"},
      {R"({"colors": "#fff"})", "invalid type: string \"#fff\", expected a map (at `colors`)"},
      {R"({"colors": ["#fff"]})", "invalid type: sequence, expected a map (at `colors`)"},
      {R"({"colors": {"bg": 16777215}})",
       "invalid type: integer `16777215`, expected a string (at `colors.bg`)"},
      {R"({"colors": {"bg": "#fff", "accent": null}})",
       "invalid type: null, expected a string (at `colors.accent`)"},
      {R"({"colors": {"bg": {"r": 1}}})", "invalid type: map, expected a string (at `colors.bg`)"},
  };
  for (const Case& c : cases) {
    const auto report = parse_page_report(json::parse(c.value));
    ASSERT_FALSE(report) << c.value;
    EXPECT_EQ(report.error(), c.why) << c.value;
  }
}

}  // namespace
}  // namespace telvo::theme
