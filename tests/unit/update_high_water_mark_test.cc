// The updater's comparator: the answer depends only on the running version;
// the mark file only grows, and a lower offer than seen before is a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "log_capture.h"
#include "temp_dir.h"
#include "update/update_check.h"

namespace telvo::update {
namespace {

using telvo::testing::literal;
using telvo::testing::only_records;
using telvo::testing::read_file;
using telvo::testing::TempDir;

constexpr const char* kLowerOffer =
    "WARN yayın sunucusu daha önce gördüğümüzden ESKİ bir sürüm bildiriyor — sürüm geri "
    "çekilmiş olabilir ya da araya giren biri vardır";

shell::ReleaseRecord offer(const char* version) {
  return shell::ReleaseRecord{version, std::nullopt, std::nullopt, "https://x/p", "sig"};
}

struct Case {
  const char* what;
  std::optional<std::string> mark;  // the file's bytes before; none: no file
  const char* offered;
  const char* running;
  bool answer;
  std::optional<std::string> mark_after;  // none: no file afterwards
  std::vector<std::string> records;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"lower than the mark, above running",
       "1.4.0\n",
       "1.3.0",
       "1.2.0",
       true,
       "1.4.0\n",
       {literal(kLowerOffer) + " advertised=1\\.3\\.0 previously_seen=1\\.4\\.0"}},
      {"above the mark", "1.4.0\n", "1.5.0", "1.2.0", true, "1.5.0", {}},
      {"equal to the mark", "1.4.0", "1.4.0", "1.2.0", true, "1.4.0", {}},
      {"equal to the mark and to running", "1.4.0", "1.4.0", "1.4.0", false, "1.4.0", {}},
      {"equal to running, no mark yet", std::nullopt, "0.9.1", "0.9.1", false, "0.9.1", {}},
      {"below running", std::nullopt, "0.9.0", "0.9.1", false, "0.9.0", {}},
      {"mark with a leading v does not parse", "v2.0.0", "1.0.0", "0.9.1", true, "1.0.0", {}},
      {"mark that is not UTF-8",
       std::string("\xff\xfe"
                   "2.0.0"),
       "1.0.0",
       "0.9.1",
       true,
       "1.0.0",
       {}},
      {"mark with white space around",
       " \t2.0.0 \r\n",
       "1.0.0",
       "0.9.1",
       true,
       " \t2.0.0 \r\n",
       {literal(kLowerOffer) + " advertised=1\\.0\\.0 previously_seen=2\\.0\\.0"}},
      {"pre-release below its release mark",
       "1.0.0",
       "1.0.0-rc.1",
       "0.9.1",
       true,
       "1.0.0",
       {literal(kLowerOffer) + " advertised=1\\.0\\.0-rc\\.1 previously_seen=1\\.0\\.0"}},
      {"build metadata breaks the tie upwards", "1.0.0", "1.0.0+2", "0.9.1", true, "1.0.0+2", {}},
      {"build metadata written in full",
       std::nullopt,
       "1.0.0-rc.1+b.7",
       "0.9.1",
       true,
       "1.0.0-rc.1+b.7",
       {}},
      {"running build metadata ranks too", std::nullopt, "0.9.1+1", "0.9.1", true, "0.9.1+1", {}},
  };
  return all;
}

TEST(UpdateHighWaterMark, AnswersByRunningVersionAndKeepsTheHighestOffer) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto folder = dir.path() / "config" / "test";
    const auto file = folder / kHighWaterMarkFile;
    if (c.mark) {
      std::filesystem::create_directories(folder);
      std::ofstream(file, std::ios::binary) << *c.mark;
    }
    EXPECT_EXIT(telvo::testing::run_logged("telvo_desktop::update=trace",
                                           [&] {
                                             return compare_with_high_water_mark(
                                                        folder, c.running, offer(c.offered)) ==
                                                    c.answer;
                                           }),
                ::testing::ExitedWithCode(0), only_records(c.records));
    // The child's write is visible here: the file is on disk.
    if (c.mark_after) {
      EXPECT_EQ(read_file(file), *c.mark_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
}

TEST(UpdateHighWaterMark, WithoutAFolderOnlyTheRunningVersionCounts) {
  EXPECT_TRUE(compare_with_high_water_mark(std::nullopt, "0.9.1", offer("1.0.0")));
  EXPECT_FALSE(compare_with_high_water_mark(std::nullopt, "0.9.1", offer("0.9.1")));
  EXPECT_FALSE(compare_with_high_water_mark(std::nullopt, "0.9.1", offer("not a version")));
}

TEST(UpdateHighWaterMark, AnUnwritableMarkIsOnlyADebugEvent) {
  TempDir dir;
  // A file where the folder should be: the folder cannot be made.
  std::ofstream(dir.path() / "blocked") << "x";
  EXPECT_EXIT(
      telvo::testing::run_logged("telvo_desktop::update=trace",
                                 [&] {
                                   return compare_with_high_water_mark(
                                       dir.path() / "blocked" / "cfg", "0.9.1", offer("1.0.0"));
                                 }),
      ::testing::ExitedWithCode(0), only_records({"DEBUG sürüm işareti yazılamadı error=.+"}));
}

}  // namespace
}  // namespace telvo::update
