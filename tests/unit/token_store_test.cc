/*
 * Checks how a token record is parsed and written, how a CRM URL becomes an account name and a
 * file key, where the token file lives, and how the set-up load picks a token. The read and load
 * cases are parameter tables, so adding a case means adding a row. Each load case builds
 * TokenStores from a fake keyring function and a temporary config base, then runs
 * read_stored_token and settle_stored_token inside a gtest death-test child under run_logged. The
 * child's standard error is matched against the log records the case expects.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/stored_token.h"
#include "auth/token_file.h"
#include "auth/token_load.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace telvo::auth {
namespace {

using telvo::testing::TempDir;

namespace fs = std::filesystem;

// Parent folders are created first because token files sit in the identifier folder under a fresh
// temporary base. The stream is a temporary, so the file is closed and flushed before the
// statement ends and before any read.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// ---------------------------------------------------------------------------
// The record's reader and writer
// ---------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::string text;
  // An empty optional means parse_stored_token must refuse the text.
  std::optional<StoredToken> expected;  // nothing: unreadable
};

// Rows before the blank line must be accepted and rows after it refused. An id must fit a signed
// 64-bit integer: 9223372036854775807 passes and 9223372036854775808 fails. The smallest id is
// written as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit a
// signed long long. A repeated key is refused at the top level but not inside an ignored value.
const std::vector<ReadCase> kReadCases = {
    {"object with id", R"({"token":"abc","id":42})", StoredToken{"abc", 42}},
    {"object with null id", R"({"token":"abc","id":null})", StoredToken{"abc", std::nullopt}},
    {"absent id is null", R"({"token":"abc"})", StoredToken{"abc", std::nullopt}},
    {"keys in any order, unknown keys ignored",
     R"({"extra":{"k":[1,2]},"id":7,"token":"abc","more":null})", StoredToken{"abc", 7}},
    {"white space around the value, blanks kept in the token",
     " \n\t{ \"token\" : \" a b \" , \"id\" : -5 }\r\n ", StoredToken{" a b ", -5}},
    {"escapes and non-ASCII text", R"({"token":"\u015fifre\n\"x\"","id":1})",
     StoredToken{"şifre\n\"x\"", 1}},
    {"largest id", R"({"token":"t","id":9223372036854775807})",
     StoredToken{"t", 9223372036854775807}},
    {"smallest id", R"({"token":"t","id":-9223372036854775808})",
     StoredToken{"t", -9223372036854775807 - 1}},
    {"two-element array", R"(["abc",9])", StoredToken{"abc", 9}},
    {"two-element array with null id", R"(["abc",null])", StoredToken{"abc", std::nullopt}},
    {"a repeated key inside an ignored value", R"({"token":"a","x":{"k":1,"k":2}})",
     StoredToken{"a", std::nullopt}},

    {"token given twice", R"({"token":"a","token":"b"})", std::nullopt},
    {"id given twice", R"({"token":"a","id":1,"id":2})", std::nullopt},
    {"unknown key given twice", R"({"token":"a","x":1,"x":2})", std::nullopt},
    {"missing token", R"({"id":1})", std::nullopt},
    {"token is a number", R"({"token":5})", std::nullopt},
    {"token is null", R"({"token":null,"id":1})", std::nullopt},
    {"id is a string", R"({"token":"a","id":"1"})", std::nullopt},
    {"id is a whole float", R"({"token":"a","id":1.0})", std::nullopt},
    {"id is a fraction", R"({"token":"a","id":1.5})", std::nullopt},
    {"id is a boolean", R"({"token":"a","id":true})", std::nullopt},
    {"id above the signed range", R"({"token":"a","id":9223372036854775808})", std::nullopt},
    {"id below the signed range", R"({"token":"a","id":-9223372036854775809})", std::nullopt},
    {"text after the value", R"({"token":"a"} x)", std::nullopt},
    {"a second value after the first", R"({"token":"a"}{})", std::nullopt},
    {"empty text", "", std::nullopt},
    {"only blanks", "  \n", std::nullopt},
    {"not JSON", "abc", std::nullopt},
    {"cut short", R"({"token":"a")", std::nullopt},
    {"JSON null", "null", std::nullopt},
    {"JSON string", R"("abc")", std::nullopt},
    {"one-element array", R"(["abc"])", std::nullopt},
    {"three-element array", R"(["abc",1,2])", std::nullopt},
    {"array with a number first", R"([1,2])", std::nullopt},
    {"array with a string id", R"(["abc","1"])", std::nullopt},
    {"invalid UTF-8 in the token", "{\"token\":\"\xff\"}", std::nullopt},
};

// gtest finds this overload by argument-dependent lookup, so a failure names the case instead of
// dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TokenRecordRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TokenRecordRead, ReadsOrRefusesTheText) {
  const ReadCase& c = GetParam();
  // The raw text is streamed on failure so a refused or misread input can be seen as it was.
  EXPECT_EQ(parse_stored_token(c.text), c.expected) << c.text;
}

// gtest test names may hold only letters, digits and underscores, so every other character becomes
// '_'; "object with id" becomes object_with_id. Two rows differing only in punctuation would
// collide. The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(TokenRecords, TokenRecordRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Each row fixes the exact output (token first, an absent id written as null, escapes kept) and
// then parses that output back to the same record.
TEST(TokenRecordWrite, WritesCompactJsonWithTokenFirst) {
  const struct {
    StoredToken record;
    std::string json;
  } cases[] = {
      {{"abc", 42}, R"({"token":"abc","id":42})"},
      {{"abc", std::nullopt}, R"({"token":"abc","id":null})"},
      {{" a\"b\\c\n\t ", -7}, R"({"token":" a\"b\\c\n\t ","id":-7})"},
      {{"şifre", 9223372036854775807}, R"({"token":"şifre","id":9223372036854775807})"},
      {{"", 0}, R"({"token":"","id":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_token_json(c.record), c.json);
    // The round trip ties the writer to the reader: anything written must be readable again
    // unchanged.
    EXPECT_EQ(parse_stored_token(stored_token_json(c.record)), c.record) << c.json;
  }
}

// ---------------------------------------------------------------------------
// The account and the token file's place
// ---------------------------------------------------------------------------

TEST(TokenAccount, IsTheHostOrCrm) {
  // Per these rows, the account is the lower-cased host, without user info or port, and IPv6
  // brackets are kept. The file: and mailto: URLs both expect "crm".
  const struct {
    const char* crm_url;
    const char* account;
  } cases[] = {
      {"https://crm.example.com/app/?q=1#x", "crm.example.com"},
      {"https://user:pw@crm.example.com:8443/", "crm.example.com"},
      {"https://10.40.0.12", "10.40.0.12"},
      {"http://[::1]:8080/", "[::1]"},
      {"HTTPS://CRM.Example.COM", "crm.example.com"},
      {"file:///srv/crm", "crm"},
      {"mailto:crm@example.com", "crm"},
  };
  for (const auto& c : cases) {
    // ASSERT ends the test at a URL that fails to parse, before the optional is dereferenced.
    const auto url = url::Url::parse(c.crm_url);
    ASSERT_TRUE(url) << c.crm_url;
    EXPECT_EQ(token_account(*url), c.account) << c.crm_url;
  }
}

TEST(TokenFile, KeyReplacesAllButLettersDigitsAndHyphens) {
  // Per these rows, the key is built per character, not per byte: a multi-byte symbol or a byte
  // that is not UTF-8 becomes a single '_'. Letters and digits of any script stay. Path separators
  // and ".." never survive, so the key cannot leave its folder.
  const struct {
    std::string account;
    std::string key;
  } cases[] = {
      {"crm.example.com", "crm_example_com"},
      {"crm", "crm"},
      {"10.40.0.12", "10_40_0_12"},
      {"[::1]", "___1_"},
      {"xn--bcher-kva.example", "xn--bcher-kva_example"},
      {"müşteri.örnek", "müşteri_örnek"},  // accented letters stay
      {"Ω٣", "Ω٣"},                        // any script's letters and digits
      {"a☃b", "a_b"},                      // one "_" for a multi-byte symbol
      {"a b/c\\d:e", "a_b_c_d_e"},         // separators never reach the path
      {"..", "__"},
      {std::string("a\xff"
                   "b"),
       "a_b"},  // a byte that is not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(token_file_key(c.account), c.key) << c.account;
}

TEST(TokenFile, BaseFollowsXdgConfigHomeThenHome) {
  using Env = std::map<std::string, std::string>;
  // Per these rows, an empty XDG_CONFIG_HOME counts as unset and falls back to HOME/.config. With
  // no usable variable at all, the base is ".".
  const struct {
    Env env;
    fs::path base;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/a"}}, "/x/conf"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}}, "/home/a/.config"},
      {{{"HOME", "/home/a"}}, "/home/a/.config"},
      {{{"XDG_CONFIG_HOME", ""}}, "."},
      {{}, "."},
  };
  for (const auto& c : cases) {
    // The lookup returns an empty optional for an absent name, so "absent" and "set to empty"
    // reach token_config_base as different cases.
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(token_config_base(env), c.base);
  }
}

TEST(TokenFile, PathIsInTheIdentifierFolderUnderTheBase) {
  // The file is named base / com.kestrova.telvo.desktop / token-<key>.json. For example, account
  // crm.example.com gets the key crm_example_com.
  EXPECT_EQ(token_file_path("/x/conf", "crm.example.com"),
            fs::path("/x/conf/com.kestrova.telvo.desktop/token-crm_example_com.json"));
  EXPECT_EQ(token_file_path("/x/conf", "crm"),
            fs::path("/x/conf/com.kestrova.telvo.desktop/token-crm.json"));
}

// ---------------------------------------------------------------------------
// The load at set-up
// ---------------------------------------------------------------------------

using telvo::testing::literal;
using telvo::testing::only_records;
using telvo::testing::run_logged;

constexpr char kAccount[] = "crm.example.com";
// This warning marks a token taken from the file instead of the keyring.
constexpr char kFromFile[] = "WARN token anahtarlıktan değil dosyadan okundu";
const std::string kFound = literal("INFO kayıtlı token bulundu account=crm.example.com");
const std::string kNone =
    literal("INFO kayıtlı token yok; giriş bekleniyor account=crm.example.com");

// Directory puts a folder where the token file should be, so the read finds the path but cannot
// read it as a file.
enum class FileKind { None, Text, Directory };

struct LoadCase {
  const char* name;
  // An empty optional makes the fake keyring report that no item exists.
  std::optional<std::string> keyring;  // the keyring's secret; nothing: no item
  FileKind file_kind;
  std::string file;  // the token file's content when FileKind::Text
  std::optional<StoredToken> expected;
  // These are the log records expected, in order, after the read marker; nothing else may appear.
  std::vector<std::string> records;
};

// Per these rows, a parsable keyring secret wins and kFromFile is not logged. A missing item or an
// unreadable secret falls through to the file. A file that was read, even a broken or empty one,
// logs kFromFile. A folder or a file that is not UTF-8 logs only kNone.
const std::vector<LoadCase> kLoadCases = {
    {"keyring item, file not even read",
     R"({"token":"from-keyring","id":1})",
     FileKind::Text,
     R"({"token":"from-file","id":2})",
     StoredToken{"from-keyring", 1},
     {kFound}},
    {"keyring item without id",
     R"({"token":"from-keyring"})",
     FileKind::None,
     "",
     StoredToken{"from-keyring", std::nullopt},
     {kFound}},
    {"no keyring item, token file",
     std::nullopt,
     FileKind::Text,
     R"({"token":"from-file","id":2})",
     StoredToken{"from-file", 2},
     {kFromFile, kFound}},
    {"unreadable keyring secret, token file",
     R"({"token":5})",
     FileKind::Text,
     R"(["from-file",null])",
     StoredToken{"from-file", std::nullopt},
     {kFromFile, kFound}},
    {"broken token file",
     std::nullopt,
     FileKind::Text,
     "{\"token\":",
     std::nullopt,
     {kFromFile, kNone}},
    {"empty token file", std::nullopt, FileKind::Text, "", std::nullopt, {kFromFile, kNone}},
    {"no keyring item, no file", std::nullopt, FileKind::None, "", std::nullopt, {kNone}},
    {"unreadable keyring secret, no file", "not json", FileKind::None, "", std::nullopt, {kNone}},
    {"a folder where the file should be",
     std::nullopt,
     FileKind::Directory,
     "",
     std::nullopt,
     {kNone}},
    {"a token file that is not text",
     std::nullopt,
     FileKind::Text,
     std::string("{\"token\":\"\xff\xfe\"}"),
     std::nullopt,
     {kNone}},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class TokenLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TokenLoad, ReadsKeyringThenFileAndLogs) {
  const LoadCase& c = GetParam();
  TempDir base;
  // The file goes to the real token path under the temporary base, the same base the stores are
  // given, so the read finds it.
  const fs::path file = token_file_path(base.path(), kAccount);
  if (c.file_kind == FileKind::Text) write_file(file, c.file);
  if (c.file_kind == FileKind::Directory) fs::create_directories(file);

  const auto scenario = [&] {
    std::vector<std::string> asked;
    // Every account asked for is recorded, so asked == {kAccount} proves the keyring is consulted
    // exactly once, including when the file wins.
    const TokenStores stores{[&](const std::string& account) -> std::optional<std::string> {
                               asked.push_back(account);
                               return c.keyring;
                             },
                             base.path(), nullptr, nullptr};
    // The read logs nothing (set-up reads on a helper thread); the events
    // come when the read is settled.
    TokenRead read = read_stored_token(kAccount, stores);
    // The marker goes to standard error between the read and the settle, and it is flushed so it
    // lands before any later log output. The pattern anchored on "^read\n" then shows the read
    // itself logged nothing.
    std::fputs("read\n", stderr);
    std::fflush(stderr);
    const LoadedToken loaded = settle_stored_token(kAccount, std::move(read));
    // A case with no expected token must end Missing; any other case must end Ready with that
    // token.
    const TokenState state = c.expected ? TokenState::Ready : TokenState::Missing;
    // The scenario's result is true only when the keyring was asked once for kAccount and both the
    // state and the token match the case.
    return asked == std::vector<std::string>{kAccount} && loaded.state == state &&
           loaded.token == c.expected;
  };
  // Only the auth target passes the filter, so every record seen is one of
  // its events; the anchored pattern also shows that nothing else (the token
  // above all) was logged.
  EXPECT_EXIT(run_logged("telvo_desktop::auth=trace", scenario), ::testing::ExitedWithCode(0),
              "^read\n" + only_records(c.records).substr(1));
}

// Names are built the same way as for the read cases, so load case names must also differ in more
// than punctuation.
INSTANTIATE_TEST_SUITE_P(TokenLoads, TokenLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(TokenLoad, WithoutKeyringReadsTheFileOfTheAccount) {
  TempDir base;
  write_file(token_file_path(base.path(), "crm"), R"({"token":"t","id":3})");
  write_file(token_file_path(base.path(), "other.example"), R"({"token":"u","id":4})");
  // With no keyring function, only the file is read, and only that of "crm": the other.example
  // file, holding another token, must be ignored.
  const TokenStores stores{nullptr, base.path(), nullptr, nullptr};
  const auto scenario = [&] {
    const LoadedToken loaded = settle_stored_token("crm", read_stored_token("crm", stores));
    return loaded.state == TokenState::Ready && loaded.token == StoredToken{"t", 3};
  };
  // With no keyring, the file warning is still logged, followed by the found record for
  // account=crm.
  EXPECT_EXIT(run_logged("telvo_desktop::auth=trace", scenario), ::testing::ExitedWithCode(0),
              only_records({kFromFile, literal("INFO kayıtlı token bulundu account=crm")}));
}

}  // namespace
}  // namespace telvo::auth
