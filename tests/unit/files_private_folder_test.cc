// Folders of the program's own files: made 0700, narrowed to 0700.
#include "files/private_folder.h"
#include "result_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace telvo::files {
namespace {

using telvo::testing::mode_of;

using telvo::testing::error_of;

namespace fs = std::filesystem;
using telvo::testing::TempDir;

TEST(FilesPrivateFolder, MissingFoldersAreMadePrivateWhateverTheMask) {
  for (const mode_t mask : {0u, 022u, 077u}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const fs::path folder = dir.path() / "a" / "b" / "c";
    const mode_t old_mask = ::umask(mask);
    const auto error = error_of(make_private_folder(folder));
    ::umask(old_mask);
    ASSERT_EQ(error, std::nullopt);
    for (const fs::path& made : {dir.path() / "a", dir.path() / "a" / "b", folder}) {
      EXPECT_EQ(mode_of(made), 0700u) << made;
    }
    EXPECT_EQ(mode_of(dir.path()), 0700u);  // mkdtemp's; not touched
  }
}

TEST(FilesPrivateFolder, AnExistingFolderIsNarrowedItsParentsAreNot) {
  TempDir dir;
  const fs::path parent = dir.path() / "config";
  const fs::path folder = parent / "com.kestrova.telvo.desktop";
  fs::create_directories(folder);
  ::chmod(parent.c_str(), 0755);
  for (const mode_t wide : {0755u, 0777u, 0750u, 02770u, 0500u}) {
    ::chmod(folder.c_str(), wide);
    EXPECT_EQ(error_of(make_private_folder(folder)), std::nullopt);
    EXPECT_EQ(mode_of(folder), 0700u) << std::oct << wide;
    ::chmod(folder.c_str(), wide);
    narrow_private_folder(folder);
    EXPECT_EQ(mode_of(folder), 0700u) << std::oct << wide;
  }
  EXPECT_EQ(mode_of(parent), 0755u);
}

TEST(FilesPrivateFolder, NarrowingCreatesNothing) {
  TempDir dir;
  narrow_private_folder(dir.path() / "missing");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // A file of that name is no folder and keeps its mode.
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0644);
  narrow_private_folder(file);
  EXPECT_EQ(mode_of(file), 0644u);
}

TEST(FilesPrivateFolder, FailuresAreTexts) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  for (const fs::path& folder : {file, file / "below", fs::path()}) {
    const auto error = error_of(make_private_folder(folder));
    ASSERT_TRUE(error.has_value()) << folder;
    EXPECT_FALSE(error->empty()) << folder;
  }
}

}  // namespace
}  // namespace telvo::files
