// Version order of the updater: Semantic Versioning precedence, then build
// metadata as the last tie-break.
#include "version/semver.h"

#include <gtest/gtest.h>

namespace telvo::version {
namespace {

Version parsed(const char* text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(Version{});
}

TEST(VersionSemver, OrdersAsSemanticVersioningThenByBuildMetadata) {
  // Each row: lower < higher, checked both ways.
  struct Case {
    const char* lower;
    const char* higher;
  };
  for (const Case& c : {
           Case{"1.2.3", "1.2.4"},
           Case{"1.2.9", "1.10.0"},  // numbers, not text
           Case{"1.9.9", "2.0.0"},
           Case{"0.9.1", "0.10.0"},
           Case{"1.0.0-alpha", "1.0.0"},  // a release above its pre-releases
           Case{"1.0.0-alpha", "1.0.0-alpha.1"},
           Case{"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
           Case{"1.0.0-alpha.beta", "1.0.0-beta"},
           Case{"1.0.0-beta.2", "1.0.0-beta.11"},
           Case{"1.0.0-beta.11", "1.0.0-rc.1"},
           Case{"1.0.0-rc.1", "1.0.0"},
           Case{"1.0.0-rc.1+zzz", "1.0.0"},  // build metadata never beats precedence
           Case{"1.0.0", "1.0.0+1"},         // a shorter list below one it begins
           Case{"1.0.0+1", "1.0.0+2"},
           Case{"1.0.0+2", "1.0.0+10"},  // numeric build identifiers by value
           Case{"1.0.0+10", "1.0.0+a"},
           Case{"1.0.0+build", "1.0.0+build.1"},
           Case{"1.0.0+Z", "1.0.0+a"},   // ASCII order
           Case{"1.0.0+01", "1.0.0+1"},  // equal value: the text decides, not equality
           Case{"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},
       }) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    const Version lower = parsed(c.lower);
    const Version higher = parsed(c.higher);
    EXPECT_LT(compare_versions(lower, higher), 0);
    EXPECT_GT(compare_versions(higher, lower), 0);
  }
  EXPECT_EQ(compare_versions(parsed("1.2.3-rc.1+b.7"), parsed("1.2.3-rc.1+b.7")), 0);
}

TEST(VersionSemver, ReadsAndWritesTheCanonicalText) {
  for (const char* text : {"0.9.1", "1.2.3-rc.1", "1.2.3-rc.1+build.007", "1.0.0+x-y",
                           "10.20.30-alpha-beta.0", "18446744073709551615.0.0"}) {
    auto version = parse_version(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version_text(*version), text);
  }
  const Version full = parsed("2.0.1-beta.3+linux.x86-64");
  EXPECT_EQ(full.major, 2u);
  EXPECT_EQ(full.patch, 1u);
  EXPECT_EQ(full.pre_release, (std::vector<std::string>{"beta", "3"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"linux", "x86-64"}));
}

TEST(VersionSemver, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "v1.4.0", "1.4", "1.4.0.0", "01.4.0", "1.04.0", "1.4.0-", "1.4.0+",
                           "1.4.0-01", "1.4.0-a..b", "1.4.0+a..b", "1.4.0-a_b", " 1.4.0", "1.4.0\n",
                           "1.-4.0", "18446744073709551616.0.0", "1.4.0-rc+", "a.b.c"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
  // Leading zeros are allowed in build metadata only.
  EXPECT_TRUE(parse_version("1.4.0+01"));
}

}  // namespace
}  // namespace telvo::version
