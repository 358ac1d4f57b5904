// minisign signatures made by the real minisign tool, checked by ours.
#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace telvo::shell::minisign {
namespace {

using telvo::testing::read_file;
using telvo::testing::TempDir;

// Each test starts with two fresh key pairs, a and b, and a 12-byte package in its own temporary
// folder, all made with the minisign command-line tool.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `command -v` exits non-zero when minisign is not on the PATH; the test then fails rather
    // than being skipped.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
      GTEST_FAIL() << "minisign is not installed (scripts/install-deps)";
    }
    make_key("a");
    make_key("b");
    // The literal is split so that the hex escape ends after "7f"; in one literal the E and F that
    // follow would be read as more hex digits. The length 12 is the escaped byte plus the 11
    // characters after it.
    std::ofstream(dir_.path() / "package", std::ios::binary) << std::string(
        "\x7f"
        "ELF package",
        12);
  }

  // Each command runs in the temporary folder with its output discarded and its input at end of
  // file, so a prompt cannot wait for an answer. Any non-zero exit fails the test and shows the
  // command.
  void run(const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && " + command +
                           " >/dev/null 2>&1 </dev/null")
                              .c_str()),
              0)
        << command;
  }

  void make_key(const std::string& name) {
    run("minisign -G -W -p " + name + ".pub -s " + name + ".sec");
  }

  // The signature file of `package` by key `name`; `legacy` signs the data
  // itself ("Ed") instead of its hash ("ED").
  std::string sign(const std::string& name, bool legacy, const std::string& comment = "v1.5.0") {
    // Signing always writes package.sig and overwrites the previous signature, so the text is read
    // back at once. `-l` selects the legacy form, and `-t` sets the trusted comment.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + name +
        ".sec -m package -x package.sig -t '" + comment + "'");
    return read_file(dir_.path() / "package.sig");
  }

  std::string key_text(const std::string& name) { return read_file(dir_.path() / (name + ".pub")); }
  std::string package() { return read_file(dir_.path() / "package"); }

  // Parses the key, then the signature, then verifies the data, and returns the first failing
  // step's error text, or nullopt when all three pass. The refusal tests match parts of these
  // texts.
  std::optional<std::string> check(const std::string& key, const std::string& signature,
                                   const std::string& data) {
    auto parsed_key = parse_public_key(key);
    if (!parsed_key) return parsed_key.error();
    auto parsed_signature = parse_signature(signature);
    if (!parsed_signature) return parsed_signature.error();
    auto verified = verify(*parsed_key, *parsed_signature, data);
    if (!verified) return verified.error();
    return std::nullopt;
  }

  // Holds the keys, the package and the signature for one test; each fixture instance gets its own
  // folder.
  TempDir dir_;
};

TEST_F(MinisignTest, AcceptsBothAlgorithmsOfTheRightKey) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const std::string signature = sign("a", legacy);
    auto parsed = parse_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    // A signature made without `-l` must be marked as prehashed.
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "v1.5.0");
    EXPECT_EQ(check(key_text("a"), signature, package()), std::nullopt);
    // The key line alone serves as well as the whole file.
    const std::string key = key_text("a");
    // Drops the first line, the key file's comment, and passes only the key line.
    EXPECT_EQ(check(key.substr(key.find('\n') + 1), signature, package()), std::nullopt);
  }
}

TEST_F(MinisignTest, RefusesWhatTheKeyDidNotSign) {
  const std::string good = sign("a", false);
  const std::string legacy_good = sign("a", true);
  std::string flipped = package();
  // Flips the lowest bit of byte 5 of the 12-byte package, so the data differs by a single bit.
  flipped[5] ^= 0x01;
  // The trusted comment changed without a new global signature.
  std::string tampered = good;
  // "trusted comment: v1.5.0" is 17 + 6 = 23 characters. It is replaced by a text of the same
  // length, so only the comment's content changes, not the file's layout.
  tampered.replace(tampered.find("trusted comment: v1.5.0"), 23, "trusted comment: v9.9.9");
  // A signature line with a forged key id of key a but key b's signature.
  const std::string by_b = sign("b", false);

  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    std::string data;
    const char* error_part;
  };
  for (const Case& c : {
           // This signature was made with key b, so checking it against key a must fail with a
           // message that mentions another key.
           Case{"another key", key_text("a"), by_b, package(), "another key"},
           Case{"a flipped byte (ED)", key_text("a"), good, flipped,
                "does not match its signature"},
           Case{"a flipped byte (Ed)", key_text("a"), legacy_good, flipped,
                "does not match its signature"},
           Case{"an appended byte", key_text("a"), good, package() + "x",
                "does not match its signature"},
           Case{"tampered trusted comment", key_text("a"), tampered, package(),
                "trusted comment does not match"},
       }) {
    SCOPED_TRACE(c.what);
    auto error = check(c.key, c.signature, c.data);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
  }
}

TEST_F(MinisignTest, RefusesMalformedSignaturesAndKeys) {
  const std::string good = sign("a", false);
  // These are the offsets where the second, third and fourth lines of the signature file start:
  // the signature line, the trusted comment and the global signature, where the cases below cut.
  const std::size_t line2 = good.find('\n') + 1;
  const std::size_t line3 = good.find('\n', line2) + 1;
  const std::size_t line4 = good.find('\n', line3) + 1;
  std::string bad_algorithm = good;
  // "ED" is base64 "RUQ"; "Ex" would be something else: change the first
  // characters to encode "XY".
  bad_algorithm.replace(line2, 3, "WFk");
  std::string short_line = good;
  // Removing four base64 characters, three decoded bytes, leaves the signature line decodable but
  // too short. The next edit does the same to the global signature.
  short_line.erase(line2 + 10, 4);
  std::string short_global = good;
  short_global.erase(line4 + 4, 4);

  // Every variant must already be refused by parsing, before any key or data is involved.
  for (const auto& [what, signature] : std::vector<std::pair<const char*, std::string>>{
           {"empty", ""},
           {"three lines", good.substr(0, line4)},
           {"no untrusted comment", good.substr(line2)},
           {"no trusted comment prefix",
            good.substr(0, line3) + "comment: x\n" + good.substr(line4)},
           {"unknown algorithm", bad_algorithm},
           {"signature line too short", short_line},
           {"global signature too short", short_global},
           {"not base64", good.substr(0, line2) + "!!!!\n" + good.substr(line3)},
       }) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(parse_signature(signature));
  }

  const std::string key = key_text("a");
  const std::size_t key_line = key.find('\n') + 1;
  for (const auto& [what, text] : std::vector<std::pair<const char*, std::string>>{
           {"empty", ""},
           {"comment only", key.substr(0, key_line)},
           {"key line cut", key.substr(0, key.size() - 6)},
           {"signature instead of key", good},
           {"wrong algorithm", key.substr(0, key_line) + "WFk" + key.substr(key_line + 3)},
       }) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(parse_public_key(text));
  }
}

TEST(MinisignBase64, DecodesWholeFilesOnly) {
  // Leading spaces and a trailing newline around the base64 text are accepted, while a '*' inside
  // it makes the whole decode fail instead of being skipped.
  auto decoded = decode_base64_text("  dW50cnVzdGVkIGNvbW1lbnQ6IHgK\n");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, "untrusted comment: x\n");
  EXPECT_FALSE(decode_base64_text("dW50cnVzdGVk*GNvbW1lbnQ6IHgK"));
}

}  // namespace
}  // namespace telvo::shell::minisign
