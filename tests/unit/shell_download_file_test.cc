// Reserving the file a download is saved to: a free numbered name, created
// exclusively, so that no existing file is ever overwritten or removed.
#include "result_check.h"
#include "shell/downloads/download_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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

// The stream is a temporary, so it is flushed and closed at the end of this statement, and the
// file is complete before the next line reads it or reserves beside it.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the reservation under the program's private mask, as it runs there.
Result<ReservedDownload> reserve(const fs::path& folder, const std::string& name,
                                 mode_t mode = 0644) {
  // umask returns the mask it replaces, so the old mask can be put back. Under 077 a plain create
  // loses every group and other bit, so 0644 would come out as 0600.
  const mode_t old_mask = ::umask(077);
  auto reserved = reserve_download_file(folder, name, mode);
  ::umask(old_mask);
  // The result is returned only after the old mask is back, so the rest of each test creates its
  // files under the test's usual mask.
  return reserved;
}

TEST(ShellDownloadFile, TakenNamesAreSkippedAndLeftAsTheyWere) {
  // Each row names the files to make before reserving (present) and the one name the reservation
  // should choose (reserved).
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> present;  // each holds its own name as content
    std::string reserved;
  };
  // For "gap is used", rapor.pdf and rapor (2).pdf exist, so the lowest free number, 1, is chosen
  // rather than 3. For "archive", the number goes before the whole ".tar.gz".
  const Case cases[] = {
      {"free name", "rapor.pdf", {}, "rapor.pdf"},
      {"taken twice", "rapor.pdf", {"rapor.pdf", "rapor (1).pdf"}, "rapor (2).pdf"},
      {"gap is used", "rapor.pdf", {"rapor.pdf", "rapor (2).pdf"}, "rapor (1).pdf"},
      {"archive", "arsiv.tar.gz", {"arsiv.tar.gz"}, "arsiv (1).tar.gz"},
      {"no extension", "noext", {"noext"}, "noext (1)"},
      // WebKit's working file beside a free name would be moved aside.
      {"working file", "rapor.pdf", {"rapor.pdf.wkdownload"}, "rapor (1).pdf"},
      {"working backup", "rapor.pdf", {"rapor.pdf.wkdownload~"}, "rapor (1).pdf"},
      {"folder of that name", "x.desktop", {"x.desktop/"}, "x (1).desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh temporary folder for each row keeps one row's files from taking names in the next.
    TempDir dir;
    for (const std::string& name : c.present) {
      // A trailing '/' marks an entry to be made as a folder rather than a file.
      if (name.back() == '/') {
        fs::create_directory(dir.path() / name);
      } else {
        write_file(dir.path() / name, name);
      }
    }
    auto reserved = reserve(dir.path(), c.name);
    // ASSERT returns from the whole test, so a failed reservation also stops the later rows. The
    // error text is printed with the failure.
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    const ReservedDownload& file = (*reserved);
    EXPECT_EQ(file.path, dir.path() / c.reserved);
    // An empty file already exists at the reserved path as soon as the reservation returns.
    EXPECT_EQ(read_file(file.path), "");
    for (const std::string& name : c.present) {
      // Folders are skipped because they have no content to compare. Every file must still hold
      // its own name, which shows that none was overwritten or truncated.
      if (name.back() != '/') {
        EXPECT_EQ(read_file(dir.path() / name), name);
      }
    }
  }
}

TEST(ShellDownloadFile, ADanglingLinkCountsAsTaken) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  // The link points at a path that does not exist, so only the link itself occupies rapor.pdf.
  fs::create_symlink(target, dir.path() / "rapor.pdf");
  auto reserved = reserve(dir.path(), "rapor.pdf");
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ((*reserved).path, dir.path() / "rapor (1).pdf");
  // Had the reservation followed the link, `elsewhere` would now exist. It stays absent, and the
  // numbered name is used instead.
  EXPECT_FALSE(fs::exists(target));
}

TEST(ShellDownloadFile, TheReservedFileHasTheGivenModeDespiteThePrivateMask) {
  // 0664 keeps group write, a bit the 077 mask set in reserve would clear, so each mode must come
  // out exactly as asked.
  for (const mode_t mode : {0644u, 0600u, 0664u}) {
    TempDir dir;
    auto reserved = reserve(dir.path(), "rapor.pdf", mode);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(mode_of((*reserved).path), mode);
  }
}

TEST(ShellDownloadFile, TwoReservationsOfOneNameGetTwoFiles) {
  TempDir dir;
  // Neither reservation is released, so the first one's empty rapor.pdf is still on disk when the
  // second looks, and the second gets rapor (1).pdf.
  auto first = reserve(dir.path(), "rapor.pdf");
  auto second = reserve(dir.path(), "rapor.pdf");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*first).path, dir.path() / "rapor.pdf");
  EXPECT_EQ((*second).path, dir.path() / "rapor (1).pdf");
}

TEST(ShellDownloadFile, FailuresAreTexts) {
  TempDir dir;
  // Reserving in a folder that does not exist fails, and the failure comes back as non-empty text.
  auto missing = reserve(dir.path() / "missing", "rapor.pdf");
  ASSERT_TRUE(!missing.has_value());
  EXPECT_FALSE(missing.error().empty());

  // Every numbered choice taken.
  for (unsigned n = 0; n <= kMaxDownloadNumber; ++n) {
    write_file(dir.path() / (n == 0 ? std::string("a") : "a (" + std::to_string(n) + ")"), "");
  }
  auto full = reserve(dir.path(), "a");
  ASSERT_TRUE(!full.has_value());
  // A failed search must not go past the bound: the name with the next number is not created
  // either.
  EXPECT_FALSE(fs::exists(dir.path() / ("a (" + std::to_string(kMaxDownloadNumber + 1) + ")")));
}

TEST(ShellDownloadFile, ReleaseRemovesOnlyTheUnchangedReservedFile) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer, so the table can hold them.
    void (*change)(const fs::path& path);
    std::optional<std::string> left;  // the content left at the path, none when removed
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, std::nullopt},
      {"written to", [](const fs::path& path) { write_file(path, "veri"); }, "veri"},
      // Another empty file in its place (made before the old one goes, so it
      // cannot get the same inode).
      {"replaced",
       [](const fs::path& path) {
         write_file(path.string() + ".new", "");
         fs::rename(path.string() + ".new", path);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto reserved = reserve(dir.path(), "rapor.pdf");
    ASSERT_TRUE(reserved.has_value());
    const ReservedDownload& file = (*reserved);
    c.change(file.path);
    release_reserved_download(file);
    // The file is expected to be gone only in the unchanged row, where `left` is empty. A file
    // that was written to or replaced stays with its content.
    EXPECT_EQ(fs::exists(file.path), c.left.has_value());
    if (c.left) {
      EXPECT_EQ(read_file(file.path), *c.left);
    }
  }
}

TEST(ShellDownloadFile, AFinishedDownloadGetsTheUserMode) {
  TempDir dir;
  const fs::path file = dir.path() / "rapor.pdf";
  write_file(file, "veri");
  ::chmod(file.c_str(), 0600);
  set_download_mode(file, 0644);
  EXPECT_EQ(mode_of(file), 0644u);

  // Not through a link: the file it points at keeps its mode.
  const fs::path private_file = dir.path() / "gizli";
  write_file(private_file, "x");
  ::chmod(private_file.c_str(), 0600);
  fs::create_symlink(private_file, dir.path() / "link.pdf");
  set_download_mode(dir.path() / "link.pdf", 0644);
  EXPECT_EQ(mode_of(private_file), 0600u);
}

TEST(ShellDownloadFile, AMissingDownloadFolderIsCreatedWithTheUserMode) {
  TempDir dir;
  const fs::path folder = dir.path() / "İndirilenler";
  // Under 077 a folder created as 0755 would come out as 0700, so reading 0755 back shows the
  // requested mode was applied despite the mask.
  const mode_t old_mask = ::umask(077);
  const auto made = error_of(make_download_folder(folder, 0755));
  ::umask(old_mask);
  EXPECT_EQ(made, std::nullopt);
  EXPECT_EQ(mode_of(folder), 0755u);

  // An existing folder is used as it is; a file in its place is an error.
  ::chmod(folder.c_str(), 0750);
  EXPECT_EQ(error_of(make_download_folder(folder, 0755)), std::nullopt);
  EXPECT_EQ(mode_of(folder), 0750u);
  write_file(dir.path() / "file", "x");
  EXPECT_NE(error_of(make_download_folder(dir.path() / "file", 0755)), std::nullopt);
}

}  // namespace
}  // namespace telvo::shell
