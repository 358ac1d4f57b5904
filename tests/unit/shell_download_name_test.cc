// The plain name a download is saved under, and its numbered alternatives.
#include "shell/downloads/download_name.h"

#include <gtest/gtest.h>

#include <string>

#include "log/utf8.h"

namespace telvo::shell {
namespace {

// "ğ" is two bytes in UTF-8, "€" three.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ShellDownloadName, SuggestedNamesAreReducedToOnePlainName) {
  struct Case {
    std::string suggested;
    std::string saved;
  };
  const Case cases[] = {
      {"rapor.pdf", "rapor.pdf"},
      {"x.desktop", "x.desktop"},  // kept as it is; it only ever lands in the download folder
      {"noext", "noext"},
      {"Müşteri listesi (Ocak).xlsx", "Müşteri listesi (Ocak).xlsx"},
      // Folder parts, with either separator.
      {"../../.profile", "profile"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\AppData\\evil.bat", "evil.bat"},
      {"a/b\\c.txt", "c.txt"},
      {"dir/", "dosya"},
      // No hidden names, no "." or "..".
      {".hidden.txt", "hidden.txt"},
      {".bashrc", "bashrc"},
      {"...config", "config"},
      {"a.b.", "a.b."},
      {".", "dosya"},
      {"..", "dosya"},
      {"....", "dosya"},
      {"", "dosya"},
      // Control characters and NUL go; a dot behind them still counts as leading.
      {"a\u0001b.txt", "ab.txt"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {"rapor\n.pdf\r", "rapor.pdf"},
      {"\u0007.profile", "profile"},
      {"x\u007f\u0085y", "xy"},
      {"\u0001\u0002", "dosya"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"r\xffpor.pdf", "r\uFFFDpor.pdf"},
      {"\xc3.txt", "\uFFFD.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_file_name(c.suggested), c.saved) << c.suggested;
  }
}

TEST(ShellDownloadName, LongNamesAreCutAtACharacterBoundaryBeforeTheExtension) {
  struct Case {
    const char* what;
    std::string suggested;
    std::string saved;
  };
  const std::size_t max = kDownloadNameMaxBytes;
  const Case cases[] = {
      {"fits exactly", std::string(max - 4, 'a') + ".pdf", std::string(max - 4, 'a') + ".pdf"},
      {"one byte over", std::string(max - 3, 'a') + ".pdf", std::string(max - 4, 'a') + ".pdf"},
      // 150 two-byte characters: 300 bytes; 120 of them fit before ".pdf".
      {"two-byte characters", repeat("ğ", 150) + ".pdf", repeat("ğ", 120) + ".pdf"},
      // 300 bytes of three-byte characters, no extension: 81 whole characters.
      {"three-byte characters", repeat("€", 100), repeat("€", 81)},
      {"odd split", "a" + repeat("ğ", 150) + ".tar.gz", "a" + repeat("ğ", 118) + ".tar.gz"},
      // A last part too long to be an extension is cut with the rest.
      {"long last part", "a." + std::string(300, 'b'), "a." + std::string(max - 2, 'b')},
  };
  for (const Case& c : cases) {
    const std::string saved = download_file_name(c.suggested);
    EXPECT_EQ(saved, c.saved) << c.what;
    EXPECT_LE(saved.size(), max) << c.what;
    EXPECT_TRUE(log::is_valid_utf8(saved)) << c.what;
  }
}

TEST(ShellDownloadName, NumbersGoBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned n;
    std::string numbered;
  };
  const std::size_t max = kDownloadNameMaxBytes;
  const Case cases[] = {
      {"rapor.pdf", 0, "rapor.pdf"},
      {"rapor.pdf", 1, "rapor (1).pdf"},
      {"rapor.pdf", 12, "rapor (12).pdf"},
      {"arsiv.tar.gz", 1, "arsiv (1).tar.gz"},
      {"arsiv.TAR.xz", 2, "arsiv (2).TAR.xz"},
      {"tar.gz", 1, "tar (1).gz"},
      {"kitap.v2.epub", 1, "kitap.v2 (1).epub"},
      {"noext", 3, "noext (3)"},
      {"a.b.", 1, "a.b. (1)"},
      {"dosya", 1, "dosya (1)"},
      // A full name makes room for the number.
      {std::string(max - 4, 'a') + ".pdf", 1, std::string(max - 8, 'a') + " (1).pdf"},
      {repeat("ğ", 122), 10, repeat("ğ", 119) + " (10)"},
  };
  for (const Case& c : cases) {
    const std::string numbered = numbered_download_name(c.name, c.n);
    EXPECT_EQ(numbered, c.numbered) << c.name << " " << c.n;
    EXPECT_LE(numbered.size(), max) << c.name;
  }
}

}  // namespace
}  // namespace telvo::shell
