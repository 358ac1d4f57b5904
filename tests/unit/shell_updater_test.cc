// The updater facility's pure parts: reading the release record and
// replacing the installed file without ever leaving half of it.
#include "shell/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace telvo::shell {
namespace {

using telvo::testing::mode_of;
using telvo::testing::read_file;
using telvo::testing::TempDir;

// The url and signature may sit at the top level, or under "platforms" keyed by the platform
// string passed as the second argument. Only that key is read, so the windows entry never affects
// the result. Missing or null notes and pub_date come back as nullopt, and a leading "v" is
// stripped from the version.
TEST(ShellUpdaterRecord, ReadsTheReleaseAtTheTopOrUnderThePlatform) {
  struct Case {
    const char* what;
    const char* json;
    ReleaseRecord expected;
  };
  for (
      const Case& c : {
          Case{"top level",
               R"({"version":"1.5.0","notes":"Yenilikler","pub_date":"2026-12-01T10:00:00Z",)"
               R"("url":"https://p/a.AppImage","signature":"c2ln"})",
               {"1.5.0", "Yenilikler", "2026-12-01T10:00:00Z", "https://p/a.AppImage", "c2ln"}},
          Case{
              "under platforms, other platforms ignored",
              R"({"version":"2.0.0-rc.1","platforms":{"windows-x86_64":{"url":"w","signature":"s"},)"
              R"("linux-x86_64":{"url":"https://p/l","signature":"c2"}}})",
              {"2.0.0-rc.1", std::nullopt, std::nullopt, "https://p/l", "c2"}},
          Case{"a leading v is dropped",
               R"({"version":"v1.0.0","url":"u","signature":"s"})",
               {"1.0.0", std::nullopt, std::nullopt, "u", "s"}},
          Case{"null notes",
               R"({"version":"1.0.0","notes":null,"url":"u","signature":"s"})",
               {"1.0.0", std::nullopt, std::nullopt, "u", "s"}},
      }) {
    SCOPED_TRACE(c.what);
    auto record = parse_release_record(c.json, "linux-x86_64");
    // The record is tested like an expected: false on failure, with the message in error(). An
    // ASSERT failure ends the whole test, so later cases are then not run.
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->version, c.expected.version);
    EXPECT_EQ(record->notes, c.expected.notes);
    EXPECT_EQ(record->pub_date, c.expected.pub_date);
    EXPECT_EQ(record->url, c.expected.url);
    EXPECT_EQ(record->signature, c.expected.signature);
  }
}

// Refused inputs include empty or non-object JSON, truncated text, a missing, numeric or two-part
// version, a missing url or signature, and a non-string signature. A "platforms" object lacking
// this platform is refused, as are "platforms" that is not an object and a platform entry that is
// not an object.
TEST(ShellUpdaterRecord, RefusesRecordsThatDoNotParse) {
  for (const char* json : {
           "",
           "null",
           "[]",
           "{",
           R"({"url":"u","signature":"s"})",
           R"({"version":"1.5","url":"u","signature":"s"})",
           R"({"version":150,"url":"u","signature":"s"})",
           R"({"version":"1.5.0","signature":"s"})",
           R"({"version":"1.5.0","url":"u"})",
           R"({"version":"1.5.0","url":"u","signature":7})",
           R"({"version":"1.5.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":"1.5.0","platforms":[],"url":"u","signature":"s"})",
           R"({"version":"1.5.0","platforms":{"linux-x86_64":"u"}})",
       }) {
    SCOPED_TRACE(json);
    auto record = parse_release_record(json, "linux-x86_64");
    ASSERT_FALSE(record);
    // A refusal carries a non-empty message.
    EXPECT_FALSE(record.error().empty());
  }
}

// The new content holds an embedded NUL, and the old file's mode 0750 must carry over to the
// replacement. The listing afterwards must show only the target, proving that no temporary file is
// left beside it.
TEST(ShellUpdaterInstall, ReplacesTheFileWholeWithItsMode) {
  TempDir dir;
  const auto target = dir.path() / "Telvo.AppImage";
  std::ofstream(target) << "old version";
  ::chmod(target.c_str(), 0750);
  // The explicit length 11 keeps the NUL; a plain literal would stop at "new".
  ASSERT_TRUE(replace_file_atomically(target, std::string("new\0version", 11)));
  EXPECT_EQ(read_file(target), std::string("new\0version", 11));
  EXPECT_EQ(mode_of(target), 0750u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Telvo.AppImage"});
}

// A missing target is refused without creating anything, so the function only replaces an existing
// file.
TEST(ShellUpdaterInstall, AFailureLeavesTheFolderAsItWas) {
  TempDir dir;
  // No file to replace: nothing is created.
  EXPECT_FALSE(replace_file_atomically(dir.path() / "missing.AppImage", "x"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The rename fails at the last step (a folder stands where the file
  // should be): the written temporary file goes too.
  const auto target = dir.path() / "Telvo.AppImage";
  // A file cannot be renamed onto a directory, so the final step fails. The directory and its
  // contents must survive, and the temporary file must be removed.
  std::filesystem::create_directories(target / "inside");
  EXPECT_FALSE(replace_file_atomically(target, "new"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Telvo.AppImage"});
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

// build() fails with no setup, with a setup lacking endpoints, or with a current version that does
// not parse. It succeeds only with an endpoint and a parsable version.
TEST(ShellUpdaterBuilder, RefusesWhatCannotCheck) {
  UpdaterSetup setup;
  setup.endpoints = {"https://127.0.0.3/feed"};
  EXPECT_FALSE(UpdaterBuilder(std::nullopt, "0.9.1").build());
  EXPECT_FALSE(UpdaterBuilder(UpdaterSetup{}, "0.9.1").build());
  EXPECT_FALSE(UpdaterBuilder(setup, "nine").build());
  EXPECT_TRUE(UpdaterBuilder(setup, "0.9.1").build());
}

}  // namespace
}  // namespace telvo::shell
