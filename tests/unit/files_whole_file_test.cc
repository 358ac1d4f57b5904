// Files read and replaced whole.
#include "files/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "result_check.h"
#include "temp_dir.h"

namespace telvo::files {
namespace {

namespace fs = std::filesystem;
using telvo::testing::error_of;
using telvo::testing::mode_of;
using telvo::testing::read_file;
using telvo::testing::TempDir;

TEST(FilesWholeFile, ReadsToTheEndWithinTheLimit) {
  TempDir dir;
  const fs::path file = dir.path() / "mark";
  const std::string big(20000, 'x');  // more than one read
  ASSERT_EQ(error_of(replace_whole_file(file, big)), std::nullopt);
  EXPECT_EQ(read_whole_file(file), big);
  EXPECT_EQ(read_whole_file(file, 5), "xxxxx");
  EXPECT_EQ(read_whole_file(file, 0), "");
  // /proc reports no size; it is read to its end all the same.
  const auto cmdline = read_whole_file("/proc/self/cmdline");
  ASSERT_TRUE(cmdline.has_value());
  EXPECT_NE(cmdline->find("unit_tests"), std::string::npos);
}

TEST(FilesWholeFile, WhatIsNotAReadableFileIsNotRead) {
  TempDir dir;
  EXPECT_EQ(read_whole_file(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_whole_file(dir.path()), std::nullopt);
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_whole_file(fifo), std::nullopt);  // and does not wait for a writer
}

TEST(FilesWholeFile, ReplacesTheFileAndLeavesNothingBeside) {
  TempDir dir;
  const fs::path file = dir.path() / "theme-cache.json";
  ASSERT_EQ(error_of(replace_whole_file(file, "old")), std::nullopt);
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(error_of(replace_whole_file(file, "new")), std::nullopt);
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FilesWholeFile, FailureNamesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto missing_folder = error_of(replace_whole_file(dir.path() / "no" / "file", "x"));
  ASSERT_TRUE(missing_folder.has_value());
  EXPECT_NE(missing_folder->find("no/file"), std::string::npos) << *missing_folder;
  // A folder in the way of the rename: the written temporary file goes again.
  fs::create_directory(dir.path() / "taken");
  fs::create_directory(dir.path() / "taken" / "inside");
  const auto taken = error_of(replace_whole_file(dir.path() / "taken", "x"));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace telvo::files
