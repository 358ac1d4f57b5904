/*
 * Drives Filter through a table of TELVO_LOG values, each paired with probes that give a level, a
 * target and whether an event with them should pass. TableOfValues builds each filter with
 * from_env_value, turning an unset value into nullopt, and asks enabled for every probe.
 * ParseReportsFailureAndEmptiness then checks Filter::parse directly. For a malformed string parse
 * returns no value, where from_env_value falls back to info. An empty string is not a failure: it
 * parses to a filter that passes nothing.
 */
#include "log/log_filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace telvo::log {
namespace {

// One question put to a filter: would an event at this level for this target be let through.
struct Probe {
  Level level;
  std::string_view target;
  // The answer enabled must give for this level and target under the case's filter.
  bool passes;
};

// One environment value and the probes checked against the filter built from it; name is passed to
// SCOPED_TRACE so a failing probe shows which case it came from.
struct FilterCase {
  const char* name;
  std::optional<std::string> telvo_log;  // nothing: unset
  std::vector<Probe> probes;
};

// A target that starts with no telvo_desktop name, so only a bare level reaches it; the cases use
// it to show how far the default spreads beyond our own targets.
constexpr std::string_view kGlibDomain = "Gtk";

// Read together, the rows give the rules: a bare level applies to every target; a target directive
// matches by plain string start, so telvo_desktop=debug also passes "telvo_desktopx" and
// telvo_desktop::tab covers telvo_desktop::tabs; the most specific directive wins regardless of
// order; a later directive for the same target replaces an earlier one; and a single bad directive
// throws the whole value away for info, so "warn,bogus" passes Info, not only Warn.
const std::vector<FilterCase> kCases = {
    {"unset is info",
     std::nullopt,
     {{Level::Trace, kTargetRoot, false},
      {Level::Debug, kTargetRoot, false},
      {Level::Info, kTargetRoot, true},
      {Level::Warn, kTargetTabs, true},
      {Level::Error, kTargetWindow, true},
      {Level::Debug, kGlibDomain, false},
      {Level::Info, kGlibDomain, true}}},
    {"bare debug covers every target",
     "debug",
     {{Level::Debug, kTargetRoot, true},
      {Level::Debug, kTargetUpdate, true},
      {Level::Debug, kGlibDomain, true},
      {Level::Trace, kTargetTabs, false}}},
    {"bare warn with a debug directive for the tab module",
     "warn,telvo_desktop::tabs=debug",
     {{Level::Debug, kTargetTabs, true},
      {Level::Trace, kTargetTabs, false},
      {Level::Info, kTargetRoot, false},
      {Level::Warn, kTargetRoot, true},
      {Level::Warn, kTargetWindow, true},
      {Level::Debug, kTargetWindow, false},
      {Level::Warn, kGlibDomain, true},
      {Level::Info, kGlibDomain, false}}},
    {"only a directive for the tab module",
     "telvo_desktop::tabs=debug",
     {{Level::Debug, kTargetTabs, true},
      {Level::Error, kTargetTabs, true},
      {Level::Error, kTargetRoot, false},
      {Level::Error, kTargetWindow, false},
      {Level::Error, kGlibDomain, false}}},
    {"a target directive covers every target that begins with it",
     "telvo_desktop=debug",
     {{Level::Debug, kTargetRoot, true},
      {Level::Debug, kTargetTabs, true},
      {Level::Debug, kTargetAuth, true},
      {Level::Debug, "telvo_desktopx", true},
      {Level::Debug, "telvo_desktop_extra::tabs", true},
      {Level::Error, "telvo", false},
      {Level::Error, kGlibDomain, false}}},
    {"a directive for the start of a module name covers that module",
     "telvo_desktop::tab=debug",
     {{Level::Debug, kTargetTabs, true},
      {Level::Debug, "telvo_desktop::tab", true},
      {Level::Error, kTargetTheme, false},
      {Level::Error, kTargetRoot, false}}},
    {"the most specific directive wins whatever the order",
     "telvo_desktop::tabs=trace,telvo_desktop=off,error",
     {{Level::Trace, kTargetTabs, true},
      {Level::Error, kTargetRoot, false},
      {Level::Error, kTargetWindow, false},
      {Level::Error, kGlibDomain, true},
      {Level::Warn, kGlibDomain, false}}},
    {"a directive for a child module does not cover its parent",
     "telvo_desktop::tabs=debug,telvo_desktop=error",
     {{Level::Debug, kTargetTabs, true},
      {Level::Warn, kTargetRoot, false},
      {Level::Error, kTargetRoot, true},
      {Level::Warn, kTargetWindow, false}}},
    {"a later directive for the same target replaces an earlier one",
     "debug,error",
     {{Level::Debug, kTargetRoot, false}, {Level::Error, kTargetRoot, true}}},
    {"off lets nothing pass",
     "off",
     {{Level::Error, kTargetRoot, false}, {Level::Error, kGlibDomain, false}}},
    {"empty value lets nothing pass",
     "",
     {{Level::Error, kTargetRoot, false},
      {Level::Info, kTargetRoot, false},
      {Level::Error, kGlibDomain, false}}},
    {"commas only let nothing pass", ",,,", {{Level::Error, kTargetRoot, false}}},
    {"empty pieces are skipped",
     ",,debug,,",
     {{Level::Debug, kTargetRoot, true}, {Level::Trace, kTargetRoot, false}}},
    {"blanks around directives are skipped",
     " warn , telvo_desktop::tabs = debug ",
     {{Level::Debug, kTargetTabs, true}, {Level::Info, kTargetRoot, false}}},
    {"level words ignore case",
     "DEBUG,telvo_desktop::tabs=Trace",
     {{Level::Debug, kTargetRoot, true}, {Level::Trace, kTargetTabs, true}}},
    {"one directive that does not parse makes the filter info",
     "warn,bogus",
     {{Level::Debug, kTargetRoot, false},
      {Level::Info, kTargetRoot, true},
      {Level::Info, kTargetTabs, true}}},
    {"an unknown level makes the filter info",
     "telvo_desktop::tabs=loud",
     {{Level::Info, kTargetRoot, true}, {Level::Debug, kTargetTabs, false}}},
    {"a target without a level makes the filter info",
     "telvo_desktop::tabs=",
     {{Level::Info, kTargetRoot, true}, {Level::Debug, kTargetTabs, false}}},
    {"a level without a target makes the filter info",
     "off,=debug",
     {{Level::Info, kTargetRoot, true}, {Level::Debug, kTargetRoot, false}}},
    {"a bare target makes the filter info",
     "error,telvo_desktop",
     {{Level::Info, kTargetRoot, true}, {Level::Debug, kTargetRoot, false}}},
    {"two equals signs make the filter info",
     "telvo_desktop=debug=trace",
     {{Level::Info, kTargetRoot, true}, {Level::Debug, kTargetRoot, false}}},
    {"a value that is not UTF-8 makes the filter info",
     "off,telvo_desktop=\xff",
     {{Level::Info, kTargetRoot, true}, {Level::Debug, kTargetRoot, false}}},
    {"an overlong UTF-8 form is not UTF-8",
     "off,\xc0\xafx=debug",
     {{Level::Info, kTargetRoot, true}}},
};

TEST(LogFilter, TableOfValues) {
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The string_view points into c.telvo_log, which lives in kCases for the whole run, so the
    // view stays valid while the filter is built; nullopt here is what an unset variable looks
    // like.
    const Filter filter = Filter::from_env_value(
        c.telvo_log ? std::optional<std::string_view>(*c.telvo_log) : std::nullopt);
    for (const Probe& probe : c.probes) {
      // The level is printed as its underlying integer, so a failure names both halves of the
      // probe.
      EXPECT_EQ(filter.enabled(probe.level, probe.target), probe.passes)
          << "level " << static_cast<int>(probe.level) << " target " << probe.target;
    }
  }
}

TEST(LogFilter, ParseReportsFailureAndEmptiness) {
  // Both strings make from_env_value fall back to info in the table above; parse instead reports
  // the failure as an empty optional.
  EXPECT_FALSE(Filter::parse("warn,bogus").has_value());
  EXPECT_FALSE(Filter::parse("telvo_desktop=").has_value());

  // An empty string is a successful parse, not a failure, and the resulting filter blocks even
  // Error on the root target.
  const std::optional<Filter> empty = Filter::parse("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->enabled(Level::Error, kTargetRoot));

  // A single directive for the window module leaves every other target with nothing: Trace passes
  // for the window, but Error on tabs does not.
  const std::optional<Filter> parsed = Filter::parse("telvo_desktop::window=trace");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->enabled(Level::Trace, kTargetWindow));
  EXPECT_FALSE(parsed->enabled(Level::Error, kTargetTabs));
}

}  // namespace
}  // namespace telvo::log
