/*
 * Parses TELVO_LOG into an ordered list of directives and decides, per event, whether its level
 * and target pass. from_env_value falls back to info() when the value is unset, is not UTF-8 or is
 * rejected by parse. enabled then scans every directive, keeps the longest prefix match and
 * compares the event's level against it.
 */
#include "log/log_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "log/utf8.h"

namespace telvo::log {
namespace {

struct LevelName {
  std::string_view name;
  std::optional<Level> min_level;
};

// The "off" entry maps to an empty level, which enabled treats as rejecting every level.
constexpr std::array<LevelName, 6> kLevelNames{{
    {"trace", Level::Trace},
    {"debug", Level::Debug},
    {"info", Level::Info},
    {"warn", Level::Warn},
    {"error", Level::Error},
    {"off", std::nullopt},
}};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Level words are matched without regard to ASCII case ("DEBUG" is "debug").
// The outer optional is the parse result, the inner one "off".
std::optional<std::optional<Level>> parse_level(std::string_view word) {
  for (const LevelName& level : kLevelNames) {
    if (equals_ignoring_ascii_case(word, level.name)) return level.min_level;
  }
  return std::nullopt;
}

// A directive's target covers every target that begins with it, as text.
bool covers(std::string_view directive_target, std::string_view target) {
  // A plain text prefix test, so the empty target of a bare level covers everything.
  return target.starts_with(directive_target);
}

}  // namespace

Filter Filter::info() {
  Filter filter;
  filter.directives_.push_back({"", Level::Info});
  return filter;
}

std::optional<Filter> Filter::parse(std::string_view value) {
  Filter filter;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view piece = trim(value.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      Directive directive;
      std::optional<std::optional<Level>> level;
      if (equals == std::string_view::npos) {
        level = parse_level(piece);
      } else {
        directive.target = std::string(trim(piece.substr(0, equals)));
        // A piece like "=debug" has an empty target and rejects the whole value.
        if (directive.target.empty()) return std::nullopt;
        // Everything after the first '=' must be a level word, so "a=b=c" fails on "b=c" and "a="
        // fails on the empty word.
        level = parse_level(trim(piece.substr(equals + 1)));
      }
      if (!level) return std::nullopt;
      directive.min_level = *level;
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    // Drops the piece and its comma; a trailing comma leaves an empty final piece that is skipped.
    value.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::from_env_value(std::optional<std::string_view> value) {
  if (!value || !is_valid_utf8(*value)) return info();
  std::optional<Filter> parsed = parse(*value);
  return parsed ? std::move(*parsed) : info();
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // With ">=" a later directive of equal length replaces an earlier one. Example:
    // "info,telvo::tabs=off" with target "telvo::tabs::x" picks the "off" directive, so even an
    // error is dropped.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best && best->min_level && level >= *best->min_level;
}

}  // namespace telvo::log
