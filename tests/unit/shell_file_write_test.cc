// Settings files written whole: private to the user whatever the umask, and
// whatever an earlier file or folder allowed.
#include "result_check.h"
#include "shell/core/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace telvo::shell {
namespace {

using telvo::testing::mode_of;
using telvo::testing::read_file;

using telvo::testing::error_of;

namespace fs = std::filesystem;
using telvo::testing::TempDir;

TEST(ShellFileWrite, SettingsAreTheUsersAlone) {
  struct Case {
    const char* what;
    mode_t mask;
    bool earlier;  // an earlier file 0644 in a folder 0755
  };
  for (const Case& c : {Case{"usual mask", 022, false}, Case{"open mask", 0, false},
                        Case{"older, wider files", 022, true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path folder = dir.path() / "config" / "com.kestrova.telvo.desktop" / "test";
    if (c.earlier) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
      std::ofstream(folder / "tab-colors.json") << "{}";
      ::chmod((folder / "tab-colors.json").c_str(), 0644);
    }
    const mode_t old_mask = ::umask(c.mask);
    const auto error =
        error_of(write_file_whole(folder, "tab-colors.json", "{\"chat\":\"#112233\"}"));
    ::umask(old_mask);
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(read_file(folder / "tab-colors.json"), "{\"chat\":\"#112233\"}");
    EXPECT_EQ(mode_of(folder / "tab-colors.json"), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // Missing parents are made private too.
    if (!c.earlier) {
      EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
    }
  }
}

}  // namespace
}  // namespace telvo::shell
