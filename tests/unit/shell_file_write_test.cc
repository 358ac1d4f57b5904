// Settings files written whole: private to the user whatever the umask, and
// whatever an earlier file or folder allowed.
#include "result_check.h"
#include "shell/core/file_write.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace telvo::shell {
namespace {

using telvo::testing::mode_of;
using telvo::testing::read_file;

using telvo::testing::error_of;

namespace fs = std::filesystem;
using telvo::testing::TempDir;

// In each case the file ends at 0600 and its folder at 0700. This holds whether the mask is 022,
// fully open at 0, or the folder and file already existed with wider modes.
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
    // The target is three levels below the temporary folder, and none of them exist unless
    // `earlier` makes them, so the writer has to create the parents.
    const fs::path folder = dir.path() / "config" / "com.kestrova.telvo.desktop" / "test";
    // The earlier folder and file are made at 0755 and 0644, modes the write must narrow rather
    // than keep.
    if (c.earlier) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
      std::ofstream(folder / "tab-colors.json") << "{}";
      ::chmod((folder / "tab-colors.json").c_str(), 0644);
    }
    // The mask is changed only around the write, so the test's own setup and later reads run under
    // the mask the test started with.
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
      // Checked only when the writer made the parents; in the earlier case create_directories made
      // them under the test's own mask.
      EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
    }
  }
}

TEST(ShellFileWrite, OnlyTheWritersOwnTemporaryNamesCountAsLeftBehind) {
  struct Case {
    const char* name;
    bool temp;
  };
  // A temporary name is the target, a dot, then exactly six ASCII letters or digits, as in
  // "theme-cache.json.Ab3xZ9". Each of these fails: five or seven characters, a '-' or '.' in the
  // suffix, a different separator, extra text before the target, another target, or the non-ASCII
  // "Ç".
  for (const Case& c :
       {Case{"theme-cache.json.Ab3xZ9", true}, Case{"theme-cache.json.000000", true},
        Case{"theme-cache.json", false}, Case{"theme-cache.json.", false},
        Case{"theme-cache.json.Ab3xZ", false}, Case{"theme-cache.json.Ab3xZ90", false},
        Case{"theme-cache.json.Ab-xZ9", false}, Case{"theme-cache.json.Ab.xZ9", false},
        Case{"theme-cache.json~Ab3xZ9", false}, Case{"theme-cache.jsonXAb3xZ9", false},
        Case{"xtheme-cache.json.Ab3xZ9", false}, Case{"tab-colors.json.Ab3xZ9", false},
        Case{"theme-cache.json.ÇAb3xZ", false}, Case{".theme-cache.json.Ab3xZ9", false}}) {
    EXPECT_EQ(is_replace_temp_name(c.name, "theme-cache.json"), c.temp) << c.name;
  }
  // An empty target never matches, so a dot followed by six characters is not taken as a temporary
  // file.
  EXPECT_FALSE(is_replace_temp_name(".Ab3xZ9", ""));
}

TEST(ShellFileWrite, ATemporaryFileIsLeftBehindOnlyOnceUnchangedForAMinute) {
  using std::chrono::seconds;
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::chrono::system_clock::duration age;
    bool left;
  };
  // The bound is 60 seconds, inclusive: a file 59.999 s old is not yet left behind, and one 60 s
  // old is. A negative age, a time after now, never counts.
  for (const Case& c :
       {Case{seconds(0), false}, Case{seconds(3), false},
        Case{seconds(60) - std::chrono::milliseconds(1), false}, Case{seconds(60), true},
        Case{seconds(3600), true}, Case{-seconds(3600), false}}) {
    EXPECT_EQ(left_behind(now - c.age, now), c.left)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count() << " ms";
  }
}

// Sets the file's change time (without following a link) to `age` before `now`.
void age_file(const fs::path& path, std::chrono::system_clock::time_point now,
              std::chrono::seconds age) {
  // The time is cut down to whole seconds since the epoch, so a file aged 5 s is dated between 5
  // and 6 s before now.
  const auto when =
      std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch());
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  const timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
  // AT_SYMLINK_NOFOLLOW dates a link itself, not the file it points at.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ShellFileWrite, StaleTemporaryFilesGoAndEverythingElseStays) {
  using std::chrono::seconds;
  TempDir dir;
  const fs::path folder = dir.path();
  const auto now = std::chrono::system_clock::now();
  // A temporary file as GLib's own writer names it, and one of another target.
  std::string made = (folder / "theme-cache.json.XXXXXX").string();
  // g_mkstemp_full fills in the XXXXXX in this buffer, so `made` holds the created file's name
  // afterwards, with the same six-character suffix the cleaner looks for.
  const int fd = g_mkstemp_full(made.data(), O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A temporary file of the second target, ".window-state.json", whose name itself starts with a
  // dot.
  std::ofstream(folder / ".window-state.json.q1W2e3") << "{";
  // A write still running: its file changed moments ago.
  std::ofstream(folder / ".window-state.json.R3cent") << "{";
  // The target itself, a backup, another name's temporary file and a five-character suffix: none
  // of them matches a listed target's pattern.
  const std::vector<std::string> kept = {"theme-cache.json", "theme-cache.json.bak",
                                         "notes.txt.Ab3xZ9", "theme-cache.json.Ab3xZ"};
  for (const auto& name : kept) std::ofstream(folder / name) << "x";
  // A link and a folder with a temporary file's name are not the writer's.
  fs::create_symlink(folder / "notes.txt.Ab3xZ9", folder / "theme-cache.json.L1nk00");
  fs::create_directory(folder / "theme-cache.json.Fo1der");
  // Every entry, including the link and the folder, is made an hour old, well past the minute.
  for (const auto& entry : fs::directory_iterator(folder))
    age_file(entry.path(), now, seconds(3600));
  // Cut to whole seconds, this file is 5 to 6 s old: too fresh now, but 60 to 61 s old when the
  // cleaner runs again at now + 55 s.
  age_file(folder / ".window-state.json.R3cent", now, seconds(5));

  auto removed = remove_stale_temp_files(folder, {"theme-cache.json", ".window-state.json"}, now);
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> expected = {fs::path(made), folder / ".window-state.json.q1W2e3"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  // symlink_status counts a link, even a dangling one, as existing, so nothing of any kind may
  // remain at a removed path.
  for (const auto& path : expected) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / ".window-state.json.R3cent"));
  EXPECT_TRUE(fs::is_symlink(folder / "theme-cache.json.L1nk00"));
  EXPECT_TRUE(fs::is_directory(folder / "theme-cache.json.Fo1der"));
  // A minute on, the write that was running has not touched its file again.
  EXPECT_EQ(remove_stale_temp_files(folder, {".window-state.json"}, now + seconds(55)),
            std::vector<fs::path>{folder / ".window-state.json.R3cent"});
  // A missing folder is no error.
  EXPECT_TRUE(remove_stale_temp_files(folder / "yok", {"theme-cache.json"}, now).empty());
}

}  // namespace
}  // namespace telvo::shell
