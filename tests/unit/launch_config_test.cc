/*
 * Tests how the launch arguments and an environment value choose the CRM address, how
 * whole-argument options are matched, how arguments that are not UTF-8 become text, and what a
 * second start reports as its address. The parameterized suite derives the test flag from each
 * case's arguments with has_argument, passes both to resolve_crm_url and compares the resulting
 * href with the production default, the test default or a literal string. The death test runs
 * resolve_crm_url in a child whose logger writes to standard error, so the parent can require
 * exactly one error record per bad candidate, or none at all.
 */
#include "config/launch_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "main/second_instance.h"

namespace telvo::config {
namespace {

// Which address a case must end with: one of the two defaults, or the literal href in `given`.
enum class Expect { Production, TestDefault, Given };

// `telvo_url` plays the environment value: std::nullopt means unset, while an empty string counts
// as a candidate that fails, so resolution falls back to the production default instead of
// skipping it.
struct ResolveCase {
  const char* name;
  std::vector<std::string> args;  // program path first
  std::optional<std::string> telvo_url;
  Expect expect;
  const char* given = "";  // the expected href when `expect` is Given
};

class LaunchConfigResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(LaunchConfigResolve, ResolvesTheCrmAddress) {
  const ResolveCase& c = GetParam();
  // The test flag comes from the same argument list, so a case switches test mode on just by
  // listing "--test" anywhere, even as the value after "--url".
  const bool test = has_argument(c.args, "--test");
  const url::Url got = resolve_crm_url(c.args, c.telvo_url, test);
  switch (c.expect) {
    case Expect::Production:
      EXPECT_EQ(got.href(), production_default_url().href());
      break;
    case Expect::TestDefault:
      EXPECT_EQ(got.href(), test_default_url().href());
      break;
    case Expect::Given:
      EXPECT_EQ(got.href(), c.given);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LaunchConfigResolve,
    ::testing::Values(
        ResolveCase{"EmptyUrlValueIgnoresEnv",
                    {"telvo", "--url="},
                    "https://env.example",
                    Expect::Production},
        ResolveCase{"UrlLastArgumentUsesEnv",
                    {"telvo", "--url"},
                    "https://env.example/a",
                    Expect::Given,
                    "https://env.example/a"},
        ResolveCase{
            "UrlLastArgumentNoEnvDefault", {"telvo", "--url"}, std::nullopt, Expect::Production},
        ResolveCase{"UrlLastArgumentNoEnvTestDefault",
                    {"telvo", "--test", "--url"},
                    std::nullopt,
                    Expect::TestDefault},
        ResolveCase{"FirstOfTwoUrlsWins",
                    {"telvo", "--url=https://one.example", "--url=https://two.example"},
                    std::nullopt,
                    Expect::Given,
                    "https://one.example/"},
        ResolveCase{"UrlFollowedByTestTakesItAsCandidate",
                    {"telvo", "--url", "--test"},
                    "https://env.example",
                    Expect::Production},
        ResolveCase{"SeparateValue",
                    {"telvo", "--url", "https://crm.example:8443/x"},
                    std::nullopt,
                    Expect::Given,
                    "https://crm.example:8443/x"},
        ResolveCase{"EmptyEnvIsAnError", {"telvo"}, "", Expect::Production},
        ResolveCase{"UnparsableEnv", {"telvo"}, "not a url", Expect::Production},
        ResolveCase{"TestModeWithBadUrlFallsBackToProduction",
                    {"telvo", "--test", "--url=::bad"},
                    std::nullopt,
                    Expect::Production},
        ResolveCase{
            "TestModeWithoutAddress", {"telvo", "--test"}, std::nullopt, Expect::TestDefault},
        ResolveCase{"ProgramPathIsNotScanned",
                    {"--url=https://path.example", "x"},
                    std::nullopt,
                    Expect::Production},
        ResolveCase{"ArgumentBeatsEnv",
                    {"telvo", "--url=https://arg.example"},
                    "https://env.example",
                    Expect::Given,
                    "https://arg.example/"}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

// The invalid-address event carries the candidate exactly as supplied.
TEST(LaunchConfigResolveDeathTest, BadCandidatesLogTheErrorEvent) {
  // `record` is a regular expression for the line after the timestamp. The candidate appears
  // exactly as supplied, so the "[" of the IPv6 host is escaped and "--test" shows up as the url.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    const char* record;
  } cases[] = {
      {{"telvo", "--url="},
       "https://env.example",
       "ERROR geçersiz CRM adresi, varsayılana dönülüyor url= error=.+"},
      {{"telvo"}, "", "ERROR geçersiz CRM adresi, varsayılana dönülüyor url= error=.+"},
      {{"telvo", "--url", "--test"},
       std::nullopt,
       "ERROR geçersiz CRM adresi, varsayılana dönülüyor url=--test error=.+"},
      {{"telvo", "--url=https://u:p@[::1"},
       std::nullopt,
       "ERROR geçersiz CRM adresi, varsayılana dönülüyor url=https://u:p@\\[::1 error=.+"},
  };
  for (const auto& c : cases) {
    // The filter admits only the config target. The child exits with 0 because the scenario
    // returns true, and only_records requires standard error to hold just that one record.
    EXPECT_EXIT(telvo::testing::run_logged("telvo_desktop::config=trace",
                                           [&] {
                                             resolve_crm_url(c.args, c.env, false);
                                             return true;
                                           }),
                ::testing::ExitedWithCode(0), telvo::testing::only_records({c.record}));
  }
  // A good address logs nothing.
  EXPECT_EXIT(telvo::testing::run_logged(
                  "trace",
                  [] {
                    // With the filter "trace", everything is admitted, so an empty standard error
                    // proves a valid argument logs nothing from any target.
                    resolve_crm_url({"telvo", "--url=https://ok.example"}, std::nullopt, false);
                    return true;
                  }),
              ::testing::ExitedWithCode(0), "^$");
}

TEST(LaunchConfigOptions, StartInTrayAndTestAreWholeCaseSensitiveArguments) {
  // has_argument compares whole arguments case-sensitively, so a trailing "=1" or a change of case
  // does not match. Index 0, the program path, is checked too.
  EXPECT_TRUE(has_argument({"telvo", "x", "--tepside-basla"}, "--tepside-basla"));
  EXPECT_FALSE(has_argument({"telvo", "--TEPSIDE-BASLA"}, "--tepside-basla"));
  EXPECT_FALSE(has_argument({"telvo", "--tepside-basla=1"}, "--tepside-basla"));
  EXPECT_TRUE(has_argument({"--test"}, "--test"));  // the program path counts
  EXPECT_FALSE(has_argument({"telvo", "--Test"}, "--test"));
}

TEST(LaunchConfigOptions, ArgumentsThatAreNotUtf8BecomeText) {
  char prog[] = "telvo";
  char bad[] = "--url=https://h.example/\xff\xfe";
  char tray[] = "--tepside-basla";
  char* argv[] = {prog, bad, tray};
  // Each invalid byte, 0xFF and then 0xFE, becomes its own U+FFFD (EF BF BD). Valid arguments pass
  // through unchanged.
  const auto args = arguments_as_text(3, argv);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "--url=https://h.example/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(args[2], "--tepside-basla");
  // The replaced text still parses: the bytes end up percent-encoded.
  EXPECT_EQ(resolve_crm_url(args, std::nullopt, false).href(),
            "https://h.example/%EF%BF%BD%EF%BF%BD");
}

struct SecondStartCase {
  std::vector<std::string> argv;
  const char* field;
};

TEST(SecondStartUrlField, RedactsOrDashes) {
  // The address is redacted: user info, query and fragment are dropped, while the port and path
  // are kept. "-" stands for a missing or unparsable address. Unlike resolve_crm_url, this scan
  // includes the program path.
  const SecondStartCase cases[] = {
      {{"telvo", "--url=https://u:p@host.example/x?q#f"}, "https://host.example/x"},
      {{"telvo", "--url", "https://host.example:8443/y"}, "https://host.example:8443/y"},
      {{"--url=https://first.example/"}, "https://first.example/"},  // program path included
      {{"telvo", "--url=::nope"}, "-"},
      {{"telvo", "--url"}, "-"},
      {{"telvo"}, "-"},
  };
  for (const auto& c : cases) {
    // The last argument labels a failing case.
    EXPECT_EQ(second_start_url_field(c.argv), c.field) << c.argv.back();
  }
}

}  // namespace
}  // namespace telvo::config
