#include "tabs/tab_colors.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "files/whole_file.h"
#include "log/log.h"
#include "shell/core/file_write.h"
#include "state/labels.h"

namespace telvo::tabs {

bool is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::map<std::string, std::string> stored_tab_colors(
    const std::map<std::string, std::string>& read) {
  std::map<std::string, std::string> kept;
  for (const auto& [id, color] : read) {
    if ((id == labels::kChat || id == labels::kMail) && is_hex_color(color)) {
      std::string lower = color;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      kept.emplace(id, std::move(lower));
    }
  }
  return kept;
}

Result<std::map<std::string, std::string>> parse_tab_colors(std::string_view text) {
  nlohmann::ordered_json json =
      nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return fail("geçersiz JSON");
  if (!json.is_object())
    return fail(std::string("JSON nesnesi bekleniyordu, ") + json.type_name() + " bulundu");
  std::map<std::string, std::string> colors;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) {
      return fail("\"" + key + "\" için metin bekleniyordu, " + value.type_name() + " bulundu");
    }
    colors[key] = value.get<std::string>();
  }
  return colors;
}

std::string tab_colors_file_text(const std::map<std::string, std::string>& colors) {
  if (colors.empty()) return "{}";
  std::string text = "{\n";
  std::size_t left = colors.size();
  for (const auto& [id, color] : colors) {
    text += "  " + nlohmann::ordered_json(id).dump() + ": " + nlohmann::ordered_json(color).dump();
    text += --left ? ",\n" : "\n";
  }
  text += "}";
  return text;
}

std::map<std::string, std::string> read_tab_colors(const std::filesystem::path& config_dir) {
  const std::optional<std::string> text = files::read_whole_file(config_dir / kTabColorsFileName);
  if (!text) return {};
  auto parsed = parse_tab_colors(*text);
  if (!parsed) {
    TELVO_WARN(log::kTargetTabs, "sekme renkleri okunamadı, varsayılanlar kullanılıyor",
               {"error", parsed.error()});
    return {};
  }
  return stored_tab_colors(*parsed);
}

Result<void> write_tab_colors(const std::filesystem::path& config_dir,
                              const std::map<std::string, std::string>& colors) {
  return shell::write_file_whole(config_dir, kTabColorsFileName, tab_colors_file_text(colors));
}

}  // namespace telvo::tabs
