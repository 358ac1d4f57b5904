/*
 * Unit tests of the manifest's app context. The built-in context, made from the embedded asset
 * table, is checked for its identity fields, the per-page Content-Security-Policy header,
 * decompressed embedded pages, the default window icon, the updater settings and version parsing.
 * Other tests build contexts from small hand-made AppAssetTable values. Their pages are compressed
 * with the local brotli helper, because app_page decompresses a page when it is looked up.
 * parse_policy splits a policy header into a map of directives, so a header can be compared with
 * kExpectedDirectives whatever its order.
 */
#include "manifest/app_context.h"

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "png_bytes.h"
#include "shell/core/glib_ptr.h"

namespace telvo::manifest {
namespace {

using version::parse_semver;
using version::SemVer;

// A function-local static, so the embedded table is turned into a context only once, on first use,
// and every test reading it shares that one.
const AppContext& built_in_context() {
  static const AppContext context = app_context(embedded_asset_table());
  return context;
}

// Reads a file under the source tree as raw bytes. A file that cannot be opened records a
// non-fatal failure and yields an empty string, which then fails the caller's comparison as well.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(TELVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The buffer is sized to the encoder's worst case plus a margin. BrotliEncoderCompress writes the
// real compressed length back into size, and out is cut to that length.
std::string brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// "a x y; b z" -> {a: [x, y], b: [z]}; a directive given twice is a fault.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
  std::map<std::string, std::vector<std::string>> directives;
  std::size_t start = 0;
  // Using <= gives the last directive its own pass. For "a x; b" (size 6): the first pass takes "a
  // x" and sets start to 5. The second pass finds no "; ", takes "b" and sets start to 8, which
  // ends the loop. An empty header yields one empty segment, which fails the name check.
  while (start <= header.size()) {
    auto end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    std::istringstream words(header.substr(start, end - start));
    std::string name;
    words >> name;
    EXPECT_FALSE(name.empty()) << header;
    std::vector<std::string> sources;
    for (std::string word; words >> word;) sources.push_back(word);
    // emplace keeps the first entry and returns false for a name already present, so a repeated
    // directive is reported.
    EXPECT_TRUE(directives.emplace(name, sources).second) << "repeated " << name;
    start = end + 2;
  }
  return directives;
}

// The directives every app page gets, keyed by name. script-src lists only 'self' here, because
// the hash sources differ by page and are checked separately.
const std::map<std::string, std::vector<std::string>> kExpectedDirectives = {
    {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
    {"default-src", {"'self'"}},
    {"font-src", {"'self'"}},
    {"img-src", {"'self'", "data:"}},
    {"script-src", {"'self'"}},
    {"style-src", {"'self'", "'unsafe-inline'"}},
};

TEST(AppContext, IdentityAndProductInfo) {
  const auto& context = built_in_context();
  EXPECT_EQ(context.identifier(), "com.kestrova.telvo.desktop");
  EXPECT_EQ(context.product_name(), "Telvo Desktop");
  EXPECT_EQ(context.version(), "0.9.1");
  EXPECT_EQ(context.config().frontend_dist, "../bar");
  EXPECT_EQ(context.config().bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.png"}));

  const auto& product = context.product_info();
  EXPECT_EQ(product.name, "Telvo Desktop");
  EXPECT_EQ(product.version, (SemVer{0, 9, 1}));
  EXPECT_EQ(product.authors, "Kestrova");
  EXPECT_EQ(product.description, "Telvo CRM masaüstü kabuğu");
  EXPECT_EQ(product.package_name, "telvo-desktop");
}

TEST(AppContext, HtmlPagesGetTheSixDirectives) {
  const auto& context = built_in_context();
  const auto& global_hashes = context.assets().global_script_hashes;
  for (const char* path : {"/bar.html", "/offline.html"}) {
    SCOPED_TRACE(path);
    const auto header = context.content_security_policy(path);
    ASSERT_TRUE(header.has_value());
    auto directives = parse_policy(*header);

    // script-src is "'self'" followed by the hashes of the scripts the shell
    // injects into every app page; our pages add none of their own.
    ASSERT_TRUE(directives.count("script-src"));
    auto& script_src = directives["script-src"];
    ASSERT_GE(script_src.size(), 1u);
    // Every source after 'self' must equal the global hashes, in order. Resizing to one then drops
    // them, so the whole map can be compared with kExpectedDirectives.
    EXPECT_EQ(std::vector<std::string>(script_src.begin() + 1, script_src.end()), global_hashes);
    script_src.resize(1);

    EXPECT_EQ(directives, kExpectedDirectives);
  }
}

// Only exact paths of HTML pages in the table get a header. Non-HTML assets, an absent page, a
// path without a leading slash, one with a query and the root all get none.
TEST(AppContext, OnlyHtmlPagesOfTheTableGetAPolicy) {
  const auto& context = built_in_context();
  for (const char* path : {"/bar.css", "/bar.js", "/offline.css", "/offline.js", "/favicon.ico",
                           "/missing.html", "bar.html", "/bar.html?x", "/"}) {
    EXPECT_FALSE(context.content_security_policy(path).has_value()) << path;
  }
}

TEST(AppContext, ScriptSrcAddsGlobalAndPageHashes) {
  AppAssetTable table;
  const std::string page = brotli("<p>x</p>");
  table.pages = {{"/a.html", page}, {"/b.html", page}};
  table.global_script_hashes = {"'sha256-global1'", "'sha256-global2'"};
  table.page_script_hashes = {{"/a.html", {"'sha256-own'"}}, {"/b.html", {}}};
  // Page a's own hash must follow the two global hashes. Page b's empty list adds nothing to them.
  const auto context = app_context(table);

  const auto a = parse_policy(context.content_security_policy("/a.html").value());
  EXPECT_EQ(a.at("script-src"), (std::vector<std::string>{"'self'", "'sha256-global1'",
                                                          "'sha256-global2'", "'sha256-own'"}));
  const auto b = parse_policy(context.content_security_policy("/b.html").value());
  EXPECT_EQ(b.at("script-src"),
            (std::vector<std::string>{"'self'", "'sha256-global1'", "'sha256-global2'"}));
  // The hashes never leak into another directive.
  EXPECT_EQ(a.at("style-src"), kExpectedDirectives.at("style-src"));
  EXPECT_EQ(a.at("default-src"), kExpectedDirectives.at("default-src"));
}

// Each embedded asset must decompress to exactly the bytes of the file with the same name in the
// source tree's bar folder.
TEST(AppContext, PagesAreServedDecompressed) {
  const auto& context = built_in_context();
  for (const char* name : {"bar.html", "bar.css", "bar.js", "offline.html", "offline.css",
                           "offline.js", "favicon.ico"}) {
    SCOPED_TRACE(name);
    const auto page = context.app_page(std::string("/") + name);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, read_source_file(std::string("bar/") + name));
  }
}

// Lookup is exact, with no folding of case, dots, slashes, queries or fragments. Each of these
// spellings misses, and so does an icon that exists in the source tree but not in the page table.
TEST(AppContext, PathsOutsideTheTableHaveNoPage) {
  const auto& context = built_in_context();
  for (const char* path :
       {"bar.html", "/../CMakeLists.txt", "/bar.html?x", "/bar.html#top", "/BAR.HTML", "/", "",
        "/bar.html/", "//bar.html", "/./bar.html", "/missing.html", "/icons/32x32.png"}) {
    EXPECT_FALSE(context.app_page(path).has_value()) << '"' << path << '"';
  }
}

TEST(AppContext, LargePageDecompressesWhole) {
  // Bigger than one decoder output buffer, so the page comes out in pieces.
  std::string big;
  // Numbered lines are appended until the text reaches 200000 bytes. The counter makes each line
  // differ, so the input does not shrink to a trivial stream.
  for (int i = 0; big.size() < 200000; ++i) big += "satır " + std::to_string(i) + "\n";
  AppAssetTable table;
  const std::string compressed = brotli(big);
  table.pages = {{"/big.js", compressed}};
  EXPECT_EQ(app_context(table).app_page("/big.js"), big);
}

using AppContextDeathTest = ::testing::Test;

// The threadsafe style re-runs the test binary for each death check instead of only forking. The
// context itself is built outside EXPECT_DEATH, so only reading the broken page must end the
// process. The three inputs are a stream missing its last two bytes, a valid stream followed by
// extra bytes, and bytes that were never compressed.
TEST_F(AppContextDeathTest, BrokenEmbeddedPageEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = brotli("<!doctype html><p>merhaba</p>");
  const std::string truncated = good.substr(0, good.size() - 2);
  const std::string trailing = good + "xyz";
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  for (const auto* bytes : {&truncated, &trailing, &garbage}) {
    AppAssetTable table;
    table.pages = {{"/p.html", *bytes}};
    const auto context = app_context(table);
    EXPECT_DEATH(context.app_page("/p.html"), "embedded app page /p.html is not valid Brotli");
  }
}

// 32×32 pixels at 4 bytes each gives 4096 bytes. pixel(x, y) reads from offset (y*32+x)*4, so
// pixel(16, 16) starts at byte 2112, and its fourth value is the alpha.
TEST(AppContext, DefaultWindowIcon) {
  const auto& icon = built_in_context().default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto pixel = [&](int x, int y) {
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Our icon: a rounded square with transparent corners and a white "T"
  // whose stem runs through the centre.
  EXPECT_EQ(pixel(0, 0).at(3), 0);
  EXPECT_EQ(pixel(31, 31).at(3), 0);
  EXPECT_EQ(pixel(16, 16), (std::vector<int>{255, 255, 255, 255}));
  // Off the "T" the square is opaque and coloured.
  const auto side = pixel(4, 16);
  EXPECT_EQ(side.at(3), 255);
  EXPECT_NE(side, (std::vector<int>{255, 255, 255, 255}));
}

// Fills a new 8-bit RGB pixbuf with one colour given as 0xRRGGBBAA and encodes it with png_bytes.
// The alpha flag decides whether the image has an alpha channel.
std::string encode_png(int width, int height, bool alpha, guint32 rgba) {
  auto pixbuf = shell::GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  return png_bytes(pixbuf.get());
}

// The fill 0x336699ff without an alpha channel must decode to 0x33, 0x66, 0x99, 0xff in every
// pixel. The checks further down show that 16×16 and 32×33 images are rejected, and so are bytes
// that are not a PNG and empty input.
TEST(AppContext, WindowIconDecoding) {
  // An opaque PNG without an alpha channel gains one.
  const auto rgb = decode_window_icon(encode_png(32, 32, false, 0x336699ffu));
  ASSERT_TRUE(rgb.has_value());
  ASSERT_EQ(rgb->rgba.size(), 4096u);
  for (std::size_t i = 0; i < rgb->rgba.size(); i += 4) {
    ASSERT_EQ(rgb->rgba[i], 0x33) << i;
    ASSERT_EQ(rgb->rgba[i + 1], 0x66) << i;
    ASSERT_EQ(rgb->rgba[i + 2], 0x99) << i;
    ASSERT_EQ(rgb->rgba[i + 3], 0xff) << i;
  }
  // With an alpha channel, the fill's four bytes come back unchanged in the first pixel. The
  // colour values are therefore not premultiplied by the 0x40 alpha.
  const auto translucent = decode_window_icon(encode_png(32, 32, true, 0x10203040u));
  ASSERT_TRUE(translucent.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(translucent->rgba.begin(), translucent->rgba.begin() + 4),
            (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40}));

  EXPECT_FALSE(decode_window_icon(encode_png(16, 16, true, 0)).has_value());
  EXPECT_FALSE(decode_window_icon(encode_png(32, 33, true, 0)).has_value());
  EXPECT_FALSE(decode_window_icon("not a png").has_value());
  EXPECT_FALSE(decode_window_icon("").has_value());
}

// Decodes standard base64 with libsodium. The decoded bytes are never longer than the text, so a
// buffer of the text's size is enough, and it is then cut to the decoded length. Malformed input
// returns a marker string that fails the caller's later checks.
std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "<invalid base64>";
  }
  out.resize(size);
  return out;
}

// The configuration must hold exactly one plugin. The updater's endpoint is built from
// build::kPackageHost, and its Windows section sets the install mode to passive.
TEST(AppContext, UpdaterSettings) {
  const auto& context = built_in_context();
  ASSERT_EQ(context.config().plugins.size(), 1u);
  const auto& updater = context.updater_settings();
  ASSERT_TRUE(updater.is_object());

  EXPECT_EQ(updater.at("endpoints"),
            nlohmann::ordered_json::array(
                {"https://" + std::string(build::kPackageHost) +
                 "/api/packages/telvo/generic/telvo-desktop/latest/latest.json"}));
  EXPECT_EQ(updater.at("windows"), nlohmann::ordered_json({{"installMode", "passive"}}));

  const auto pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey, build::kUpdatePublicKey);
  ASSERT_EQ(pubkey.size(), 152u);
  // A minisign public-key file: a comment line, then "Ed" + key id + key in base64.
  const std::string file = base64_decode(pubkey);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos) << file;
  // rfind with position 0 only looks for a match starting at position 0, so this is a prefix check
  // on the file's first line.
  EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u) << file;
  std::string key_line = file.substr(newline + 1);
  ASSERT_FALSE(key_line.empty());
  ASSERT_EQ(key_line.back(), '\n');
  key_line.pop_back();
  EXPECT_EQ(key_line.find('\n'), std::string::npos);
  const std::string key = base64_decode(key_line);
  // The key line must decode to 42 bytes: "Ed", then 40 bytes holding the key id and the key.
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

// A context built on its own thread must equal one built directly and the one from
// context_creation_thread. It must also keep the table it was built from.
TEST(AppContext, BuiltOnOwnThreadEqualsDirectBuild) {
  const auto& table = embedded_asset_table();
  const AppContext threaded = build_context_on_own_thread(table);
  EXPECT_EQ(threaded, app_context(table));
  EXPECT_EQ(threaded, context_creation_thread(table));
  EXPECT_EQ(threaded.assets(), table);
  // Every start builds the same context.
  EXPECT_EQ(build_context_on_own_thread(table), threaded);
}

// These cases accept exactly three dot-separated decimal parts, with no leading zeros, signs or
// surrounding spaces. Each part must fit in 64 bits: 18446744073709551615 (2^64−1) parses, and the
// next number up does not.
TEST(AppContextVersion, ParsesMajorMinorPatch) {
  const struct {
    const char* text;
    std::optional<SemVer> expected;
  } cases[] = {
      {"0.9.1", SemVer{0, 9, 1}},
      {"10.20.30", SemVer{10, 20, 30}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0}},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"a.b.c", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_semver(c.text), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace telvo::manifest
