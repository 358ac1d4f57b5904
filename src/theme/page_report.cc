/*
 * Turns the page's JSON value into a PageReport. Seven optional text members are read through one
 * table that pairs each key with its field, and the colour map is read separately. Members are
 * read in turn, and the first failure is returned at once with its key path (such as "at
 * `colors.bg`") added to the type error. A report is therefore returned only when every member
 * read succeeds.
 */
#include "theme/page_report.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "theme/theme.h"

namespace telvo::theme {
namespace {

// A text member: absent or null gives nothing; anything but a string fails.
Result<std::optional<std::string>> read_text(const nlohmann::ordered_json& object,
                                             const char* key) {
  const auto found = object.find(key);
  // A missing member and a JSON null both give an empty optional, so only a present value that is
  // not a string fails.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return fail(json_invalid_type(*found, "a string") + " (at `" + key + "`)");
  }
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::optional<std::map<std::string, std::string>>> read_colors(
    const nlohmann::ordered_json& object) {
  using Colors = std::map<std::string, std::string>;
  const auto found = object.find("colors");
  if (found == object.end() || found->is_null()) return std::optional<Colors>();
  if (!found->is_object()) return fail(json_invalid_type(*found, "a map") + " (at `colors`)");
  Colors colors;
  // Each colour value must itself be a string. Names are kept as given, but the result is a
  // std::map, so the names come out sorted whatever their order in the JSON.
  for (const auto& [name, value] : found->items()) {
    if (!value.is_string()) {
      return fail(json_invalid_type(value, "a string") + " (at `colors." + name + "`)");
    }
    colors[name] = value.get<std::string>();
  }
  return std::optional<Colors>(std::move(colors));
}

}  // namespace

Result<PageReport> parse_page_report(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return fail(json_invalid_type(value, "struct PageReport"));
  PageReport report;
  // Pairs each key with the field it fills, so adding a text member takes one entry here. The
  // order only decides which failure is reported first.
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"title", &report.title},
      {"url", &report.url},
      {"scheme", &report.scheme},
      {"general_theme", &report.general_theme},
      {"grid_palette", &report.grid_palette},
      {"font_family", &report.font_family},
      {"font_size", &report.font_size},
  };
  for (const auto& [key, field] : texts) {
    auto text = read_text(value, key);
    if (!text) return text.failure();
    *field = std::move(*text);
  }
  auto colors = read_colors(value);
  if (!colors) return colors.failure();
  report.colors = std::move(*colors);
  return report;
}

}  // namespace telvo::theme
