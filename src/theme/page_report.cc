#include "theme/page_report.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "theme/theme.h"

namespace telvo::theme {
namespace {

// A text member: absent or null gives nothing; anything but a string fails.
bool read_text(const nlohmann::ordered_json& object, const char* key,
               std::optional<std::string>& out, std::string& why) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) {
    why = json_invalid_type(*found, "a string") + " (at `" + key + "`)";
    return false;
  }
  out = found->get<std::string>();
  return true;
}

bool read_colors(const nlohmann::ordered_json& object,
                 std::optional<std::map<std::string, std::string>>& out, std::string& why) {
  const auto found = object.find("colors");
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_object()) {
    why = json_invalid_type(*found, "a map") + " (at `colors`)";
    return false;
  }
  std::map<std::string, std::string> colors;
  for (const auto& [name, value] : found->items()) {
    if (!value.is_string()) {
      why = json_invalid_type(value, "a string") + " (at `colors." + name + "`)";
      return false;
    }
    colors[name] = value.get<std::string>();
  }
  out = std::move(colors);
  return true;
}

}  // namespace

std::optional<PageReport> parse_page_report(const nlohmann::ordered_json& value, std::string& why) {
  if (!value.is_object()) {
    why = json_invalid_type(value, "struct PageReport");
    return std::nullopt;
  }
  PageReport report;
  const bool ok = read_text(value, "title", report.title, why) &&
                  read_text(value, "url", report.url, why) &&
                  read_text(value, "scheme", report.scheme, why) &&
                  read_text(value, "general_theme", report.general_theme, why) &&
                  read_text(value, "grid_palette", report.grid_palette, why) &&
                  read_text(value, "font_family", report.font_family, why) &&
                  read_text(value, "font_size", report.font_size, why) &&
                  read_colors(value, report.colors, why);
  if (!ok) return std::nullopt;
  return report;
}

}  // namespace telvo::theme
