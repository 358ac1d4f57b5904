#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "manifest/app_context.h"

extern char** environ;

namespace telvo::manifest {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  ASSERT_TRUE(out) << path;
}

// The policy source form of a SHA-256 script hash: 32 bytes give 44 base64
// characters, the last one padding.
const std::regex kHashSource("'sha256-[A-Za-z0-9+/]{43}='");

TEST(EmbeddedAssets, TableHasTheSevenAppPages) {
  const auto& table = embedded_asset_table();
  std::set<std::string_view> paths;
  for (const auto& page : table.pages) {
    paths.insert(page.path);
    EXPECT_FALSE(page.compressed.empty()) << page.path;
  }
  EXPECT_EQ(table.pages.size(), 7u);
  EXPECT_EQ(paths, (std::set<std::string_view>{"/bar.html", "/bar.css", "/bar.js", "/offline.html",
                                               "/offline.css", "/offline.js", "/favicon.ico"}));
}

TEST(EmbeddedAssets, PolicyHashLists) {
  const auto& table = embedded_asset_table();
  for (const auto& hash : table.global_script_hashes) {
    EXPECT_TRUE(std::regex_match(hash, kHashSource)) << hash;
  }
  // Both HTML pages have their own list, and both are empty: the pages load
  // script and style from files.
  EXPECT_EQ(table.page_script_hashes, (std::map<std::string, std::vector<std::string>>{
                                          {"/bar.html", {}}, {"/offline.html", {}}}));
}

TEST(EmbeddedAssets, BlobsHoldTheRawFiles) {
  const fs::path source = TELVO_SOURCE_DIR;
  EXPECT_EQ(embedded_blob("window_icon"), read_file(source / "icons/32x32.png"));
  EXPECT_EQ(embedded_blob("page_bridge"), read_file(source / "inject/page-bridge.js"));
  EXPECT_TRUE(embedded_blob("").empty());
  EXPECT_TRUE(embedded_blob("window").empty());
  EXPECT_TRUE(embedded_blob("window_icon ").empty());
}

// Runs the embed tool in a scratch folder and reads what it generated.
class EmbeddedAssetsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "telvo-embed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    output_ = dir_ / "out.cc";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Exit status of the tool, or -1 when it did not exit normally.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {TELVO_EMBED_TOOL, output_.string()});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, TELVO_EMBED_TOOL, nullptr, nullptr, argv.data(), environ) != 0) {
      return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path file(const std::string& name, std::string_view content) {
    const fs::path path = dir_ / name;
    write_file(path, content);
    return path;
  }

  // The bytes of one generated array ("kPage0"), parsed back from the source.
  std::string array_bytes(const std::string& source, const std::string& name) {
    const auto start = source.find("const unsigned char " + name + "[] = {");
    EXPECT_NE(start, std::string::npos) << name;
    if (start == std::string::npos) return {};
    const auto open = source.find('{', start);
    const auto close = source.find("};", open);
    std::string bytes;
    const std::string body = source.substr(open + 1, close - open - 1);
    const std::regex byte("0x([0-9a-f]{2})");
    for (std::sregex_iterator it(body.begin(), body.end(), byte), end; it != end; ++it) {
      bytes.push_back(static_cast<char>(std::stoi((*it)[1].str(), nullptr, 16)));
    }
    return bytes;
  }

  fs::path dir_;
  fs::path output_;
};

std::string brotli_decode(std::string_view compressed) {
  std::string out(1 << 20, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(
          compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &size,
          reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<invalid brotli>";
  }
  out.resize(size);
  return out;
}

TEST_F(EmbeddedAssetsTool, GeneratesPagesBlobsAndHashes) {
  const std::string page = "<!doctype html>\n<p>Çevrimdışı</p>\n";
  const std::string blob("\x00\x01\xff raw", 7);
  ASSERT_EQ(run({"--page", "/p.html=" + file("p.html", page).string(), "--page",
                 "/p.css=" + file("p.css", "p{}").string(), "--blob",
                 "data=" + file("blob.bin", blob).string(), "--script-hash",
                 file("a.js", "abc").string(), "--script-hash", file("empty.js", "").string()}),
            0);
  const std::string source = read_file(output_);

  // SHA-256 of "abc" and of nothing, in standard padded base64.
  EXPECT_NE(source.find("\"'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='\""),
            std::string::npos);
  EXPECT_NE(source.find("\"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='\""),
            std::string::npos);
  const std::regex quoted_hash("\"('sha256-[^\"]*')\"");
  int hashes = 0;
  for (std::sregex_iterator it(source.begin(), source.end(), quoted_hash), end; it != end; ++it) {
    EXPECT_TRUE(std::regex_match((*it)[1].str(), kHashSource)) << (*it)[1];
    ++hashes;
  }
  EXPECT_EQ(hashes, 2);

  // Pages are Brotli streams of the files, blobs the files themselves.
  EXPECT_EQ(brotli_decode(array_bytes(source, "kPage0")), page);
  EXPECT_EQ(brotli_decode(array_bytes(source, "kPage1")), "p{}");
  EXPECT_EQ(array_bytes(source, "kBlob0"), blob);
  EXPECT_NE(source.find("{\"/p.html\", bytes(kPage0, "), std::string::npos);
  EXPECT_NE(source.find("if (name == \"data\") return bytes(kBlob0, 7);"), std::string::npos);
  // Only the HTML page gets its own (empty) hash list.
  EXPECT_NE(source.find("{\"/p.html\", {}}"), std::string::npos);
  EXPECT_EQ(source.find("{\"/p.css\", {}}"), std::string::npos);
}

TEST_F(EmbeddedAssetsTool, RewritesOutputOnlyWhenItChanges) {
  const auto page = file("p.html", "<p>1</p>");
  const std::vector<std::string> args = {"--page", "/p.html=" + page.string()};
  ASSERT_EQ(run(args), 0);
  const std::string first = read_file(output_);

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(output_, old_time);
  ASSERT_EQ(run(args), 0);
  EXPECT_EQ(fs::last_write_time(output_), old_time);

  write_file(page, "<p>2</p>");
  ASSERT_EQ(run(args), 0);
  EXPECT_NE(fs::last_write_time(output_), old_time);
  EXPECT_NE(read_file(output_), first);
  EXPECT_FALSE(fs::exists(output_.string() + ".tmp"));
}

TEST_F(EmbeddedAssetsTool, RefusesBadArguments) {
  const std::string page = file("p.html", "<p></p>").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--page", "/p.html=" + (dir_ / "missing.html").string()},
      {"--blob", "icon=" + (dir_ / "missing.png").string()},
      {"--script-hash", (dir_ / "missing.js").string()},
      {"--page", "p.html=" + page},  // no leading slash
      {"--page", "/p.html"},
      {"--page", "/p.html=" + page, "--page", "/p.html=" + page},
      {"--blob", "bad name=" + page},
      {"--blob", "a=" + page, "--blob", "a=" + page},
      {"--page"},
      {"--unknown", page},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_NE(run(args), 0);
    EXPECT_FALSE(fs::exists(output_));
  }
}

}  // namespace
}  // namespace telvo::manifest
