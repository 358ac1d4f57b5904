// Dropped files without a display: the URI list of a drop, the allow-list
// and its lifetime, reading the files for the page, and `dropped_files` as
// pages call it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "base64_decode.h"
#include "command_call.h"
#include "dropfiles/allow_list.h"
#include "dropfiles/dropped_file.h"
#include "dropfiles/dropped_files_command.h"
#include "dropfiles/dropped_uris.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace telvo::dropfiles {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using std::chrono::steady_clock;
using telvo::testing::base64_decode;
using namespace std::chrono_literals;
using telvo::testing::make_app;
using telvo::testing::manage_state;
using telvo::testing::TempDir;

constexpr std::uintmax_t kMiB = 1'048'576;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A file of `size` bytes without writing them (a hole reads as zeros).
void sized_file(const fs::path& path, std::uintmax_t size) {
  write_file(path, "");
  fs::resize_file(path, size);
}

// A folder whose path has no links in it, so that canonical paths are
// predictable.
class DropFolder {
 public:
  const fs::path& path() const { return path_; }
  std::string uri(const std::string& tail) const { return "file://" + path_.string() + tail; }

 private:
  TempDir temp_;
  fs::path path_ = fs::canonical(temp_.path());
};

// --- the URI list ---------------------------------------------------------------

TEST(DroppedUriPaths, KeepsFileUrisDecodedAndCanonical) {
  DropFolder folder;
  write_file(folder.path() / "a b.txt", "x");
  write_file(folder.path() / "hedef.pdf", "x");
  fs::create_directory(folder.path() / "alt");
  fs::create_symlink(folder.path() / "hedef.pdf", folder.path() / "bag.pdf");

  struct Case {
    std::string uri;
    std::vector<fs::path> paths;
  };
  const Case cases[] = {
      {folder.uri("/a%20b.txt"), {folder.path() / "a b.txt"}},
      // Links resolved, "." and ".." removed.
      {folder.uri("/bag.pdf"), {folder.path() / "hedef.pdf"}},
      {folder.uri("/alt/../alt/./../a%20b.txt"), {folder.path() / "a b.txt"}},
      // Upper-case hex digits and a "%" without two of them.
      {folder.uri("/a%2Fb%zz%4"), {folder.path().string() + "/a/b%zz%4"}},
      // A path that does not exist stays as decoded.
      {"file:///yok/klas%C3%B6r/x.txt", {"/yok/klasör/x.txt"}},
      // Bytes that are not UTF-8 become U+FFFD.
      {"file:///yok/%FF%FE.txt", {"/yok/\uFFFD\uFFFD.txt"}},
      // No host part: what follows "file://" is the path, here a relative one.
      {"file://host/a.txt", {"host/a.txt"}},
      // Other schemes, and "file" in another case, are not files.
      {"File:///etc/passwd", {}},
      {"FILE:///etc/passwd", {}},
      {"https://crm.example/a.txt", {}},
      {"file:/etc/passwd", {}},
      {"", {}},
      // A NUL would make the system read another path than the one named.
      {"file:///etc/passwd%00.png", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dropped_uri_paths({c.uri}), c.paths) << c.uri;
}

TEST(DroppedUriPaths, KeepsOrderAndRepeats) {
  DropFolder folder;
  write_file(folder.path() / "1.txt", "1");
  write_file(folder.path() / "2.txt", "2");
  EXPECT_EQ(dropped_uri_paths(
                {folder.uri("/2.txt"), "https://x/", folder.uri("/1.txt"), folder.uri("/2.txt")}),
            (std::vector<fs::path>{folder.path() / "2.txt", folder.path() / "1.txt",
                                   folder.path() / "2.txt"}));
}

// --- names and media types ------------------------------------------------------

TEST(DroppedFileMediaType, ByExtensionIgnoringAsciiCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"notlar.md", "text/plain"},
      {"a.txt", "text/plain"},
      {"sunucu.log", "text/plain"},
      {"liste.csv", "text/csv"},
      {"veri.json", "application/json"},
      {"resim.png", "image/png"},
      {"foto.jpg", "image/jpeg"},
      {"foto.JpEg", "image/jpeg"},
      {"hareket.gif", "image/gif"},
      {"r.webp", "image/webp"},
      {"logo.svg", "image/svg+xml"},
      {"eski.bmp", "image/bmp"},
      {"REPORT.PDF", "application/pdf"},
      {"arsiv.zip", "application/zip"},
      {"mektup.doc", "application/msword"},
      {"mektup.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"tablo.xls", "application/vnd.ms-excel"},
      {"tablo.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      // Only the part after the last dot counts.
      {"archive.tar.gz", "application/octet-stream"},
      {"rapor.pdf.exe", "application/octet-stream"},
      {"..pdf", "application/pdf"},
      // A leading dot starts no extension.
      {".bashrc", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"nokta.", "application/octet-stream"},
      // Not ASCII: no case folding beyond it.
      {"x.PDF\u0130", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(media_type_for(name), mime) << name;
}

TEST(DroppedFileName, LastComponentAsUtf8) {
  EXPECT_EQ(dropped_file_name("/tmp/a b.txt"), "a b.txt");
  EXPECT_EQ(dropped_file_name("göreli/çizelge.xlsx"), "çizelge.xlsx");
  EXPECT_EQ(dropped_file_name("/tmp/\xff\xfe.txt"), "\uFFFD\uFFFD.txt");
  EXPECT_EQ(dropped_file_name("/"), "dosya");
  EXPECT_EQ(dropped_file_name(""), "dosya");
}

// --- reading ---------------------------------------------------------------------

TEST(ReadDroppedFiles, DeliversContentNameAndTypeInOrder) {
  DropFolder folder;
  const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
  write_file(folder.path() / "resim.PNG", binary);
  write_file(folder.path() / "bos.txt", "");
  const auto files = read_dropped_files(
      {folder.path() / "resim.PNG", folder.path() / "bos.txt", folder.path() / "resim.PNG"});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "resim.PNG");
  EXPECT_EQ(files[0].mime, "image/png");
  EXPECT_EQ(base64_decode(files[0].data), binary);
  // An empty file is delivered with empty data.
  EXPECT_EQ(files[1], (DroppedFile{"bos.txt", "text/plain", ""}));
  EXPECT_EQ(files[2], files[0]);
  EXPECT_EQ(dropped_file_json(files[1]).dump(),
            R"({"name":"bos.txt","mime":"text/plain","data":""})");
}

TEST(ReadDroppedFiles, SizeLimitIsTwentyFiveMebibytesInclusive) {
  DropFolder folder;
  sized_file(folder.path() / "tam.bin", 25 * kMiB);
  const auto files = read_dropped_files({folder.path() / "tam.bin"});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(base64_decode(files[0].data), std::string(25 * kMiB, '\0'));
}

// Each unreadable path is skipped with one warning naming it and the reason,
// and the files around it are still delivered.
TEST(ReadDroppedFilesDeathTest, SkipsWhatCannotBeReadWithAWarning) {
  DropFolder folder;
  const fs::path& dir = folder.path();
  write_file(dir / "ilk.txt", "1");
  sized_file(dir / "fazla.bin", 25 * kMiB + 1);
  sized_file(dir / "elli.bin", 50 * kMiB);
  fs::create_directory(dir / "klasor");
  ASSERT_EQ(::mkfifo((dir / "boru").c_str(), 0600), 0);
  write_file(dir / "son.txt", "2");
  const std::vector<fs::path> paths = {dir / "ilk.txt", dir / "fazla.bin", dir / "elli.bin",
                                       dir / "klasor",  dir / "boru",      dir / "yok.txt",
                                       dir / "son.txt"};
  const auto child = [&] {
    telvo::testing::run_logged("telvo_desktop::dropfiles=trace", [&] {
      const auto files = read_dropped_files(paths);
      return files.size() == 2 && files[0].name == "ilk.txt" && files[1].name == "son.txt";
    });
  };
  const auto warning = [&](const char* name, const std::string& error) {
    return telvo::testing::literal(" WARN bırakılan dosya okunamadı path=\"" +
                                   (dir / name).string() + "\" error=" + error);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              telvo::testing::only_records({
                  warning("fazla.bin", "dosya çok büyük (25 MB, sınır 25 MB)"),
                  warning("elli.bin", "dosya çok büyük (50 MB, sınır 25 MB)"),
                  warning("klasor", "dosya değil"),
                  warning("boru", "dosya değil"),
                  warning("yok.txt", "No such file or directory"),
              }));
}

// --- the allow-list ---------------------------------------------------------------

TEST(DroppedFileAllowList, AnEntryLivesBelowSixtyWholeSeconds) {
  const auto added = steady_clock::now();
  const DroppedPath entry{"/tmp/a", added, "crm"};
  EXPECT_FALSE(has_expired(entry, added));
  EXPECT_FALSE(has_expired(entry, added + 59s + 999ms));
  EXPECT_TRUE(has_expired(entry, added + 60s));
  EXPECT_TRUE(has_expired(entry, added + 61s));
}

TEST(DroppedFileAllowList, PrunedWhenTouchedAndDrainedWhole) {
  auto app = make_app();
  auto state = manage_state(app);
  const auto start = steady_clock::now();
  allow_dropped_paths(*state, "crm", {"/eski"}, start);
  allow_dropped_paths(*state, "crm", {"/a", "/b"}, start + 30s);
  // The next drop removes the entry that has reached 60 s, keeps the others
  // and their order, and keeps a repeat.
  allow_dropped_paths(*state, "crm", {"/a"}, start + 60s);
  {
    std::lock_guard lock(state->dropped_files_mutex);
    ASSERT_EQ(state->dropped_file_allow_list.size(), 3u);
    EXPECT_EQ(state->dropped_file_allow_list[0].path, "/a");
    EXPECT_EQ(state->dropped_file_allow_list[2].added_at, start + 60s);
  }
  EXPECT_EQ(take_dropped_paths(*state, "crm", start + 89s),
            (std::vector<fs::path>{"/a", "/b", "/a"}));
  EXPECT_EQ(take_dropped_paths(*state, "crm", start + 89s), std::vector<fs::path>{});
  // Taking also prunes: 30 s and 60 s old at 90 s, only the younger one is left.
  allow_dropped_paths(*state, "crm", {"/c"}, start + 30s);
  allow_dropped_paths(*state, "crm", {"/d"}, start + 60s);
  EXPECT_EQ(take_dropped_paths(*state, "crm", start + 90s), std::vector<fs::path>{"/d"});
}

// A drop belongs to the view it was dropped on: another view's call takes
// none of it, and leaves it (in order) for the page it was dropped on.
TEST(DroppedFileAllowList, EachViewTakesOnlyWhatWasDroppedOnIt) {
  auto app = make_app();
  auto state = manage_state(app);
  const auto start = steady_clock::now();
  allow_dropped_paths(*state, "crm", {"/crm-1"}, start);
  allow_dropped_paths(*state, "tab-1", {"/sekme"}, start + 1s);
  allow_dropped_paths(*state, "crm", {"/crm-2"}, start + 2s);
  allow_dropped_paths(*state, "tab-10", {"/on"}, start + 3s);
  for (const char* other : {"tab-2", "bar", "chat", "crm ", "", "tab-1 "}) {
    EXPECT_EQ(take_dropped_paths(*state, other, start + 4s), std::vector<fs::path>{}) << other;
  }
  EXPECT_EQ(take_dropped_paths(*state, "tab-1", start + 4s), std::vector<fs::path>{"/sekme"});
  EXPECT_EQ(take_dropped_paths(*state, "crm", start + 4s),
            (std::vector<fs::path>{"/crm-1", "/crm-2"}));
  // Expired entries of every view go when any view touches the list.
  EXPECT_EQ(take_dropped_paths(*state, "crm", start + 63s), std::vector<fs::path>{});
  std::lock_guard lock(state->dropped_files_mutex);
  EXPECT_TRUE(state->dropped_file_allow_list.empty());
}

// Every path added is logged at debug level; nothing is logged for taking.
TEST(DroppedFileAllowListDeathTest, EachAllowedPathIsLogged) {
  const auto child = [] {
    telvo::testing::run_logged("telvo_desktop::dropfiles=trace", [] {
      auto app = make_app();
      auto state = manage_state(app);
      const auto now = steady_clock::now();
      // A name may hold anything, a line break too: it cannot start a record.
      allow_dropped_paths(*state, "crm", {"/tmp/a b.txt", "/tmp/c\n0000 ERROR sahte"}, now);
      return take_dropped_paths(*state, "crm", now).size() == 2;
    });
  };
  EXPECT_EXIT(
      child(), ::testing::ExitedWithCode(0),
      telvo::testing::only_records(
          {telvo::testing::literal(
               "DEBUG bırakılan dosya izinli listeye alındı path=\"/tmp/a b.txt\""),
           telvo::testing::literal(
               "DEBUG bırakılan dosya izinli listeye alındı path=\"/tmp/c\\n0000 ERROR sahte\"")}));
}

// --- the command -------------------------------------------------------------------

class DroppedFilesCommand : public ::testing::Test {
 protected:
  DroppedFilesCommand() { register_dropped_files_command(table_); }

  json call(const std::string& caller, json args = json::object()) {
    return telvo::testing::call_command(table_, app_, "dropped_files", std::move(args), caller);
  }
  // What the observer records for a drop on `view` `age` ago.
  void drop(const std::string& view, const std::vector<fs::path>& paths,
            steady_clock::duration age = {}) {
    allow_dropped_paths(*state_, view, paths, steady_clock::now() - age);
  }
  std::size_t listed() {
    std::lock_guard lock(state_->dropped_files_mutex);
    return state_->dropped_file_allow_list.size();
  }

  DropFolder folder_;
  commands::CommandTable table_;
  shell::AppHandle app_ = make_app();
  std::shared_ptr<state::AppState> state_ = manage_state(app_);
};

TEST_F(DroppedFilesCommand, DeliversOneDropOnceInTheDroppedOrder) {
  write_file(folder_.path() / "a b.txt", "merhaba");
  write_file(folder_.path() / "tablo.csv", "a;b\n");
  const auto paths = dropped_uri_paths({folder_.uri("/a%20b.txt"), folder_.uri("/tablo.csv")});
  drop("crm", paths);
  drop("crm", {folder_.path() / "a b.txt"});  // the same file again: delivered twice
  const json merhaba = {{"name", "a b.txt"}, {"mime", "text/plain"}, {"data", "bWVyaGFiYQ=="}};
  EXPECT_EQ(call("crm"),
            json({{"ok",
                   {merhaba,
                    {{"name", "tablo.csv"}, {"mime", "text/csv"}, {"data", "YTtiCg=="}},
                    merhaba}}}));
  // The list was drained: a second call without a new drop gets nothing.
  EXPECT_EQ(call("crm"), json({{"ok", json::array()}}));
}

TEST_F(DroppedFilesCommand, NothingDroppedOrDroppedTooLongAgoGivesAnEmptyArray) {
  write_file(folder_.path() / "a.txt", "a");
  EXPECT_EQ(call("crm"), json({{"ok", json::array()}}));
  drop("crm", {folder_.path() / "a.txt"}, 61s);
  EXPECT_EQ(call("crm"), json({{"ok", json::array()}}));
  EXPECT_EQ(listed(), 0u);
  drop("crm", {folder_.path() / "a.txt"}, 59s);
  EXPECT_EQ(call("crm")["ok"].size(), 1u);
}

TEST_F(DroppedFilesCommand, UnreadableEntriesAreConsumedAndLeftOut) {
  write_file(folder_.path() / "iyi.json", "{}");
  drop("tab-2", {folder_.path() / "yok.txt", folder_.path(), folder_.path() / "iyi.json"});
  EXPECT_EQ(
      call("tab-2"),
      json({{"ok", {{{"name", "iyi.json"}, {"mime", "application/json"}, {"data", "e30="}}}}}));
  EXPECT_EQ(listed(), 0u);
}

// The content tabs and the bar may call it; no other view, and a refused
// call leaves the list as it was. The page's arguments are never read: no
// argument can name a path.
TEST_F(DroppedFilesCommand, CallerCheckAndArguments) {
  write_file(folder_.path() / "a.txt", "a");
  for (const char* caller : {"main", "offline", "CRM", "crm ", "", "tab", "tabs-1", "bar-2"}) {
    drop(caller, {folder_.path() / "a.txt"});
    EXPECT_EQ(call(caller), json({{"error", "yetkisiz"}})) << caller;
    EXPECT_EQ(listed(), 1u) << caller;
    EXPECT_EQ(take_dropped_paths(*state_, caller, steady_clock::now()).size(), 1u);
  }
  const json args[] = {json::object(), nullptr, json::array({"/etc/passwd"}),
                       json({{"path", "/etc/passwd"}, {"paths", {"/etc/passwd"}}}),
                       json({{"x", std::string(1 << 20, 'a')}})};
  for (const char* caller : {"crm", "chat", "mail", "tab-1", "tab-99", "bar"}) {
    for (const json& arg : args) {
      drop(caller, {folder_.path() / "a.txt"});
      EXPECT_EQ(call(caller, arg),
                json({{"ok", {{{"name", "a.txt"}, {"mime", "text/plain"}, {"data", "YQ=="}}}}}))
          << caller << " " << arg.dump().substr(0, 40);
    }
  }
}

// A file dropped on the CRM tab goes to the CRM tab's page only: another
// tab's page, or the bar, gets an empty array and the file stays for it.
TEST_F(DroppedFilesCommand, AViewGetsOnlyWhatWasDroppedOnIt) {
  write_file(folder_.path() / "teklif.txt", "teklif");
  drop("crm", {folder_.path() / "teklif.txt"});
  for (const char* other : {"tab-1", "chat", "mail", "bar"}) {
    EXPECT_EQ(call(other), json({{"ok", json::array()}})) << other;
  }
  EXPECT_EQ(listed(), 1u);
  EXPECT_EQ(
      call("crm"),
      json({{"ok", {{{"name", "teklif.txt"}, {"mime", "text/plain"}, {"data", "dGVrbGlm"}}}}}));
  EXPECT_EQ(listed(), 0u);
}

TEST(DroppedFilesCommandState, WithoutAppStateTheCallFails) {
  commands::CommandTable table;
  register_dropped_files_command(table);
  EXPECT_EQ(telvo::testing::call_command(table, make_app(), "dropped_files", json::object(), "crm"),
            json({{"error", state::kNoAppStateError}}));
}

}  // namespace
}  // namespace telvo::dropfiles
