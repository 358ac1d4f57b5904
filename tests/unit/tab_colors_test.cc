/*
 * Tests the tab colour store. It checks which "#rrggbb" strings count as colours, how a read map
 * is filtered to the chat and mail keys in lower case, and the exact text written. It also covers
 * reading and writing tab-colors.json in a folder. An invalid string value only drops its key, but
 * a value that is not a string rejects the whole file. Writing creates missing folders and leaves
 * no temporary file; each file test gets its own fresh folder.
 */
#include "tabs/tab_colors.h"
#include "result_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "shell/core/file_write.h"

namespace telvo::tabs {
namespace {

using telvo::testing::error_of;

namespace fs = std::filesystem;
using Colors = std::map<std::string, std::string>;

class TabColorsFiles : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern holds the created path afterwards. A failed
  // ASSERT here skips the test body.
  void SetUp() override {
    char pattern[] = "/tmp/telvo-tab-colors-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // remove_all also clears the nested folders that write tests create.
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& text) {
    std::ofstream(dir_ / "tab-colors.json", std::ios::binary) << text;
  }
  std::string file_text() {
    std::ifstream in(dir_ / "tab-colors.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// Exactly '#' plus six hex digits in either case is accepted. The length is counted in bytes, so a
// final two-byte character makes "#10b98…" eight bytes and it is refused.
TEST(TabColorsHex, AcceptsOnlySevenByteHashHex) {
  for (const char* yes : {"#10b981", "#3B82F6", "#000000", "#aBcDeF"})
    EXPECT_TRUE(is_hex_color(yes));
  for (const char* no :
       {"10b981", "#10b98", "#10b9811", "#10g981", "blue", "", "#", " #10b981", "#10b98\xc3\xa7"}) {
    EXPECT_FALSE(is_hex_color(no)) << no;
  }
}

// Keys other than "chat" and "mail" are dropped, an invalid value drops only its own key, and kept
// values are lower-cased.
TEST(TabColorsStored, KeepsChatAndMailLowerCased) {
  const Colors read = {{"chat", "#AABBCC"}, {"crm", "#112233"}, {"mail", "blue"}, {"x", "#000000"}};
  EXPECT_EQ(stored_tab_colors(read), (Colors{{"chat", "#aabbcc"}}));
  EXPECT_EQ(stored_tab_colors({{"mail", "#3B82F6"}, {"chat", "#10b981"}}),
            (Colors{{"chat", "#10b981"}, {"mail", "#3b82f6"}}));
}

// An empty map gives "{}" with no newline. Otherwise entries use a two-space indent in key order,
// so chat comes before mail.
TEST(TabColorsFormat, WritesTheFourPossibleContentsByteForByte) {
  EXPECT_EQ(tab_colors_file_text({}), "{}");
  EXPECT_EQ(tab_colors_file_text({{"chat", "#aabbcc"}}), "{\n  \"chat\": \"#aabbcc\"\n}");
  EXPECT_EQ(tab_colors_file_text({{"mail", "#112233"}}), "{\n  \"mail\": \"#112233\"\n}");
  EXPECT_EQ(tab_colors_file_text({{"mail", "#112233"}, {"chat", "#aabbcc"}}),
            "{\n  \"chat\": \"#aabbcc\",\n  \"mail\": \"#112233\"\n}");
}

TEST_F(TabColorsFiles, ReadsBackWhatWasWritten) {
  const Colors colors = {{"chat", "#aabbcc"}, {"mail", "#112233"}};
  // The missing "nested/test" folders are created by the write, and error_of yields nullopt on
  // success.
  ASSERT_EQ(error_of(write_tab_colors(dir_ / "nested" / "test", colors)), std::nullopt);
  EXPECT_EQ(read_tab_colors(dir_ / "nested" / "test"), colors);
  ASSERT_EQ(error_of(write_tab_colors(dir_, {})), std::nullopt);
  EXPECT_EQ(file_text(), "{}");
  EXPECT_EQ(read_tab_colors(dir_), Colors{});
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  // A leftover temporary file would make this three.
  EXPECT_EQ(entries, 2);  // the file and the "nested" folder
}

// put overwrites the same file for each case, so every read sees only that case's text.
TEST_F(TabColorsFiles, ReadingDropsBadFilesWhole) {
  struct Case {
    const char* text;
    Colors expected;
  } cases[] = {
      {R"({"chat": "#AABBCC", "crm": "#112233", "mail": "blue"})", {{"chat", "#aabbcc"}}},
      {R"({"chat": "#aabbcc", "mail": 3})", {}},  // one number rejects the whole file
      {R"(["#aabbcc"])", {}},
      {"", {}},
      {"not json", {}},
      {R"({"chat": null})", {}},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(read_tab_colors(dir_), c.expected) << c.text;
  }
  // A missing file and a missing folder both read as an empty map.
  fs::remove(dir_ / "tab-colors.json");
  EXPECT_EQ(read_tab_colors(dir_), Colors{});
  EXPECT_EQ(read_tab_colors(dir_ / "missing"), Colors{});
}

// The message names the JSON type for a non-object, and names the key for a bad value.
TEST(TabColorsParse, ErrorTextsNameWhatWasWrong) {
  auto array = parse_tab_colors("[]");
  ASSERT_TRUE(!array.has_value());
  EXPECT_NE(array.error().find("array"), std::string::npos);
  auto number = parse_tab_colors(R"({"mail": 3})");
  ASSERT_TRUE(!number.has_value());
  EXPECT_NE(number.error().find("mail"), std::string::npos);
}

// put leaves a regular file at tab-colors.json, so using it as a parent folder must fail.
TEST_F(TabColorsFiles, WriteFailsWhenTheFolderCannotBeMade) {
  put("{}");
  // A regular file where the folder should be: fails even as root.
  auto error = error_of(write_tab_colors(dir_ / "tab-colors.json" / "sub", {{"chat", "#aabbcc"}}));
  EXPECT_TRUE(error.has_value());
}

}  // namespace
}  // namespace telvo::tabs
