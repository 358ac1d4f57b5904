// The event filter set with TELVO_LOG: comma-separated directives, each a
// level ("trace", "debug", "info", "warn", "error", "off") for every target
// or "target=level" for the targets under a module path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace telvo::log {

class Filter {
 public:
  // The filter used when TELVO_LOG gives none: INFO and above everywhere.
  static Filter info();

  // Parses a whole value. Empty pieces (and pieces of blanks only) are
  // skipped, so "" and ",," give a filter that lets nothing pass. Returns
  // nothing when any directive does not parse.
  static std::optional<Filter> parse(std::string_view value);

  // The filter for TELVO_LOG's value (nothing when unset): the parsed value,
  // or info() when it is unset, not valid UTF-8, or does not parse.
  static Filter from_env_value(std::optional<std::string_view> value);

  // The directive with the longest target that covers `target` decides (a
  // bare level covers every target; among equal targets the later one). A
  // target covers itself and the module paths below it: "telvo_desktop"
  // covers "telvo_desktop::tabs" but not "telvo_desktopx". No matching
  // directive: the event is dropped.
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;              // empty: every target
    std::optional<Level> min_level;  // nothing: "off"
  };

  std::vector<Directive> directives_;
};

}  // namespace telvo::log
