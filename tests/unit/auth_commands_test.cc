// The device-token commands with an in-memory keyring, a real token folder
// and a recording revoke sender.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "auth/auth_commands.h"
#include "auth/token_file.h"
#include "command_call.h"
#include "log_capture.h"
#include "state/app_state.h"
#include "temp_dir.h"

namespace telvo::auth {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using telvo::testing::call_command;
using telvo::testing::literal;
using telvo::testing::mode_of;
using telvo::testing::only_records;
using telvo::testing::read_file;
using telvo::testing::run_logged;
using telvo::testing::TempDir;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kAccount[] = "crm.example";  // manage_state's CRM host
// The token value used in most cases; the logging test's anchored patterns leave no room for it to
// appear in any record.
constexpr char kToken[] = "gizli-7c1e";

// An in-memory keyring that can be told to fail, and a clock the test moves.
struct World {
  // Keyring contents by account; each value is the record text the command wrote, such as
  // {"token":"gizli-7c1e","id":12}.
  std::map<std::string, std::string> keyring;
  // Reads treat this as an empty keyring and return nothing, while writes and deletes return it as
  // a failure.
  std::optional<std::string> keyring_error;                  // every keyring call fails with it
  std::vector<std::pair<std::string, std::string>> revokes;  // (URL, token)
  // Status code or failure the fake revoke sender hands back; the revoke test swaps in 204, 500
  // and a connection failure.
  Result<long> revoke_answer = 200L;
  // Fixed start time, read through the services' clock; tests move it forward to cross the 30 s
  // request window.
  Clock::time_point now = Clock::time_point(1000s);
  // Each delete is logged before the error check, so a delete attempted while the keyring fails
  // still shows up here.
  std::vector<std::string> keyring_deletes;
};

// Each test gets a fresh app with managed AppState, a private command table, and auth services
// whose keyring, revoke sender and clock all act on world_, so tests steer them by editing that
// struct.
class AuthCommands : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so base_ and world_ exist before the services below
  // capture this and base_.path().
  AuthCommands() : app_(telvo::testing::make_app()), state_(telvo::testing::manage_state(app_)) {
    // TokenStores takes, by position, the keyring read, the fallback folder, the keyring write and
    // the keyring delete; then come the revoke sender and the clock.
    AuthServices services{
        TokenStores{
            [this](const std::string& account) -> std::optional<std::string> {
              const auto found = world_.keyring.find(account);
              // A failing keyring looks empty to readers instead of reporting an error.
              if (world_.keyring_error || found == world_.keyring.end()) return std::nullopt;
              return found->second;
            },
            base_.path(),
            [this](const std::string& account, const std::string& secret) -> Result<void> {
              // On failure the map is left untouched, so the command has to fall back to the token
              // file.
              if (world_.keyring_error) return fail(*world_.keyring_error);
              world_.keyring[account] = secret;
              return {};
            },
            [this](const std::string& account) -> Result<void> {
              world_.keyring_deletes.push_back(account);
              if (world_.keyring_error) return fail(*world_.keyring_error);
              world_.keyring.erase(account);
              return {};
            },
        },
        [this](const url::Url& url, const std::string& token) {
          // Records the URL and token instead of sending anything, and answers with whatever
          // revoke_answer holds at call time.
          world_.revokes.emplace_back(url.href(), token);
          return world_.revoke_answer;
        },
        [this] { return world_.now; },
    };
    // The services move into the registered commands; later edits to world_ still reach them
    // through the captured this.
    register_auth_commands(table_, std::move(services));
  }

  // Runs a command as the dispatcher would for the given caller label and returns {"ok": value} or
  // {"error": text}.
  json call(const std::string& name, json args, const std::string& caller) {
    return call_command(table_, app_, name, std::move(args), caller);
  }
  // Each helper uses the caller its command accepts: crm stores, the bar reads auth_status, crm
  // asks device_token_status.
  json store(json args) { return call("store_device_token", std::move(args), "crm"); }
  json status() { return call("auth_status", nullptr, "bar"); }
  json wanted() { return call("device_token_status", nullptr, "crm"); }

  // Fallback token file for kAccount under the temporary base; tests inspect, pre-create or block
  // its parent folder.
  fs::path token_file() const { return token_file_path(base_.path(), kAccount); }

  // Declared first so the folder outlives every member that uses its path.
  TempDir base_;
  World world_;
  shell::AppHandle app_;
  std::shared_ptr<state::AppState> state_;
  // Filled in the constructor body, after every other member exists.
  commands::CommandTable table_;
};

// auth_status answers without and with a usable token, and the answer of commands that return
// nothing.
const json kMissing = {{"ok", {{"state", "missing"}, {"hasToken", false}}}};
const json kReady = {{"ok", {{"state", "ready"}, {"hasToken", true}}}};
const json kNull = {{"ok", nullptr}};

// ---------------------------------------------------------------------------
// store_device_token
// ---------------------------------------------------------------------------

TEST_F(AuthCommands, StoresTheTokenExactlyAsGivenInTheKeyring) {
  // Each case pairs arguments with the exact keyring text: token first, then id, a missing id
  // written as null, surrounding white space kept, INT64_MAX written in full and unknown keys such
  // as extra dropped.
  const struct {
    json args;
    std::string record;
  } cases[] = {
      {{{"token", kToken}, {"id", 12}}, R"({"token":"gizli-7c1e","id":12})"},
      {{{"token", kToken}, {"id", nullptr}}, R"({"token":"gizli-7c1e","id":null})"},
      {{{"token", kToken}}, R"({"token":"gizli-7c1e","id":null})"},
      {{{"token", " \tiç boşluk \n"}, {"id", -3}}, R"({"token":" \tiç boşluk \n","id":-3})"},
      {{{"token", "x"}, {"id", INT64_MAX}, {"extra", true}},
       R"({"token":"x","id":9223372036854775807})"},
  };
  // All cases share one fixture, so each store overwrites the previous record under the same
  // account and auth_status stays ready.
  for (const auto& c : cases) {
    EXPECT_EQ(store(c.args), kNull) << c.args;
    EXPECT_EQ(world_.keyring[kAccount], c.record);
    EXPECT_EQ(status(), kReady);
    // The in-memory copy is read under the mutex the commands use and must equal the parsed
    // keyring text.
    std::lock_guard lock(state_->auth.stored_token_mutex);
    EXPECT_EQ(state_->auth.stored_token, parse_stored_token(c.record));
  }
  // The keyring took every record: no file was written.
  EXPECT_FALSE(fs::exists(token_file().parent_path()));
}

TEST_F(AuthCommands, RefusesABlankTokenAndChangesNothing) {
  // Empty strings, ASCII white space and Unicode white space outside ASCII all count as blank and
  // get the same error.
  for (const char* blank : {"", " ", "\t\r\n\v\f", "\u00a0\u2003\u3000", "\u0085 \u2028"}) {
    EXPECT_EQ(store({{"token", blank}, {"id", 1}}),
              json({{"error", "sunucu token vermedi: boş token"}}))
        << blank;
  }
  // None of the refused stores left anything in the keyring, the file or the status.
  EXPECT_EQ(status(), kMissing);
  EXPECT_TRUE(world_.keyring.empty());
  EXPECT_FALSE(fs::exists(token_file()));
  // Only white space counts as blank: a zero-width joiner or a control
  // character is a token.
  for (const char* kept : {"\u200d", "\x01"}) {
    // These stores succeed, so the blank check is not a test for printable characters.
    EXPECT_EQ(store({{"token", kept}}), kNull);
  }
}

TEST_F(AuthCommands, RefusesOtherCallersAndBadArgumentsWithoutStoring) {
  // Wrong callers, including the differently cased CRM, get the caller error; a non-string token,
  // a missing token, or an id given as a string or a fraction get argument errors naming the key.
  const struct {
    json args;
    std::string caller;
    std::string error;
  } cases[] = {
      {{{"token", kToken}}, "bar", "yalnızca crm webview'ı token verebilir"},
      {{{"token", kToken}}, "tab-1", "yalnızca crm webview'ı token verebilir"},
      {{{"token", kToken}}, "chat", "yalnızca crm webview'ı token verebilir"},
      {{{"token", kToken}}, "CRM", "yalnızca crm webview'ı token verebilir"},
      {{{"token", 12}},
       "crm",
       "invalid args `token` for command `store_device_token`: expected a string"},
      {{{"id", 1}},
       "crm",
       "invalid args `token` for command `store_device_token`: missing required key"},
      {{{"token", kToken}, {"id", "1"}},
       "crm",
       "invalid args `id` for command `store_device_token`: expected a signed 64-bit integer or "
       "null"},
      {{{"token", kToken}, {"id", 1.5}},
       "crm",
       "invalid args `id` for command `store_device_token`: expected a signed 64-bit integer or "
       "null"},
      // The argument error comes before the caller check.
      {{{"token", nullptr}},
       "bar",
       "invalid args `token` for command `store_device_token`: expected a string"},
  };
  // Called through call() rather than store() so the caller can vary per case.
  for (const auto& c : cases) {
    EXPECT_EQ(call("store_device_token", c.args, c.caller), json({{"error", c.error}}))
        << c.caller << " " << c.args;
  }
  EXPECT_EQ(status(), kMissing);
  EXPECT_TRUE(world_.keyring.empty());
}

TEST_F(AuthCommands, AHugeTokenIsKeptWhole) {
  // 1 << 20 gives a 1,048,576-byte token; all of it must come back from the keyring record
  // together with its id.
  const std::string huge(1 << 20, 'k');
  EXPECT_EQ(store({{"token", huge}, {"id", 1}}), kNull);
  EXPECT_EQ(parse_stored_token(world_.keyring[kAccount]), (StoredToken{huge, 1}));
}

TEST_F(AuthCommands, FallsBackToAPrivateTokenFileWhenTheKeyringFails) {
  // With the keyring failing, the only place left to write is the token file under base_.
  world_.keyring_error = "no Secret Service";
  // An older file that others could read, and a umask that hides nothing:
  // the new file is the user's alone all the same.
  fs::create_directories(token_file().parent_path());
  // The folder and the older file are opened to everyone and the umask is zero, so the 0600 and
  // 0700 checks below show the command sets the modes itself.
  fs::permissions(token_file().parent_path(), fs::perms::all);
  {
    std::FILE* old = std::fopen(token_file().c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("eski", old);
    std::fclose(old);
  }
  fs::permissions(token_file(), fs::perms::all);
  // The umask is process-wide, so it is restored right after the one call that needs it.
  const mode_t saved = ::umask(0);
  const json answer = store({{"token", kToken}, {"id", 5}});
  ::umask(saved);

  EXPECT_EQ(answer, kNull);
  // The file now holds the same record text the keyring would have held, replacing the older
  // contents.
  EXPECT_EQ(read_file(token_file()), R"({"token":"gizli-7c1e","id":5})");
  EXPECT_EQ(mode_of(token_file()), 0600u);
  EXPECT_EQ(mode_of(token_file().parent_path()), 0700u);
  // auth_status reports ready from the file copy alone.
  EXPECT_EQ(status(), kReady);
  // Nothing but the file is left in the folder: no temporary file.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(token_file().parent_path()), fs::directory_iterator()),
      1);
}

// When the keyring write works, the file is neither rewritten nor removed: it still holds the
// older record.
TEST_F(AuthCommands, KeyringWriteLeavesAnOlderTokenFileAlone) {
  fs::create_directories(token_file().parent_path());
  {
    std::FILE* old = std::fopen(token_file().c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs(R"({"token":"eski","id":1})", old);
    std::fclose(old);
  }
  EXPECT_EQ(store({{"token", kToken}, {"id", 2}}), kNull);
  EXPECT_EQ(read_file(token_file()), R"({"token":"eski","id":1})");
  EXPECT_EQ(world_.keyring[kAccount], R"({"token":"gizli-7c1e","id":2})");
}

// What each way of storing logs: the token itself never.
TEST_F(AuthCommands, LogsWhereTheTokenWentAndNeverTheToken) {
  // Expected records; token_id shows - when no id was given.
  const std::string received_12 = literal("INFO cihaz token'ı alındı token_id=12");
  const std::string received_none = literal("INFO cihaz token'ı alındı token_id=-");
  const std::string fallback =
      literal("WARN anahtarlığa yazılamadı, dosyaya düşülüyor error=depolama hatası: kilitli");
  // Cases: the keyring works; the keyring fails and the file takes the token; both fail because a
  // plain file sits where the folder should be; and a blank token, refused before any store is
  // tried.
  const struct {
    const char* name;
    json args;
    bool keyring_fails;
    bool folder_blocked;
    std::vector<std::string> records;
  } cases[] = {
      {"keyring", {{"token", kToken}, {"id", 12}}, false, false, {received_12}},
      {"file", {{"token", kToken}}, true, false, {received_none, fallback}},
      {"nowhere",
       {{"token", kToken}, {"id", 12}},
       true,
       true,
       {received_12, fallback,
        "ERROR token hiçbir yere kaydedilemedi error=depolama hatası: [^\n]+"}},
      {"blank", {{"token", "  "}, {"id", 12}}, true, true, {}},
  };
  // Each scenario runs in an EXPECT_EXIT child process, so its changes to world_ and the folder do
  // not carry over to the next case; it still starts by clearing the folder.
  for (const auto& c : cases) {
    const auto scenario = [&] {
      fs::remove_all(token_file().parent_path());
      if (c.keyring_fails) world_.keyring_error = "kilitli";
      if (c.folder_blocked) {
        // A file where the token folder should be.
        std::FILE* blocker = std::fopen(token_file().parent_path().c_str(), "w");
        if (!blocker) return false;
        std::fclose(blocker);
      }
      const json answer = store(c.args);
      // Only the blank case uses exactly two spaces, so comparing with them picks out that case.
      const bool blank = c.args["token"] == "  ";
      // Even in the nowhere case the store must answer null and status must be ready, as the
      // returned condition demands.
      const bool stored = status() == kReady;
      return answer == (blank ? json({{"error", "sunucu token vermedi: boş token"}}) : kNull) &&
             stored == !blank;
    };
    // Only the auth target passes: every record seen is one of its events,
    // and the anchored pattern shows that nothing else was written.
    EXPECT_EXIT(run_logged("telvo_desktop::auth=trace", scenario), ::testing::ExitedWithCode(0),
                c.records.empty() ? std::string("^$") : only_records(c.records))
        << c.name;
  }
}

// ---------------------------------------------------------------------------
// device_token_status
// ---------------------------------------------------------------------------

TEST_F(AuthCommands, AsksForATokenAtMostEveryThirtySecondsUntilOneIsReady) {
  // Worked steps: true at 0 ms, false up to 29999 ms, true again at exactly 30000 ms, and true at
  // 95000 ms because 35000 ms have passed since the true answer at 60000 ms.
  const struct {
    std::chrono::milliseconds after;  // since the start of the test
    bool wanted;
  } steps[] = {
      {0ms, true},      {1ms, false},     {29999ms, false}, {30000ms, true},
      {30001ms, false}, {59999ms, false}, {60000ms, true},  {95000ms, true},
  };
  // Step times are offsets from the fixture's starting clock value.
  const Clock::time_point start = world_.now;
  for (const auto& step : steps) {
    world_.now = start + step.after;
    EXPECT_EQ(wanted(), json({{"ok", step.wanted}})) << step.after.count() << " ms";
  }
  // Once a token is stored every later ask is false, however much time passes.
  EXPECT_EQ(store({{"token", kToken}}), kNull);
  for (auto after : {95001ms, 200000ms, 10000000ms}) {
    world_.now = start + after;
    EXPECT_EQ(wanted(), json({{"ok", false}})) << after.count() << " ms";
  }
  // A revoke leaves the last request's time: the 30 s still count from it.
  EXPECT_EQ(call("auth_revoke", nullptr, "bar"), kNull);
  // The last true answer was at 95000 ms, so 124999 ms is 1 ms short of the window and 125000 ms
  // opens it.
  world_.now = start + 124999ms;
  EXPECT_EQ(wanted(), json({{"ok", false}}));
  world_.now = start + 125000ms;
  EXPECT_EQ(wanted(), json({{"ok", true}}));
}

TEST_F(AuthCommands, OnlyTheCrmTabMayAskWhetherATokenIsWanted) {
  // Callers other than exactly crm, including crm2 and the empty label, get the error.
  for (const char* caller : {"bar", "tab-1", "mail", "crm2", ""}) {
    EXPECT_EQ(call("device_token_status", nullptr, caller),
              json({{"error", "yalnızca crm webview'ı sorabilir"}}))
        << caller;
  }
  // None of the refused calls took the first answer.
  EXPECT_EQ(wanted(), json({{"ok", true}}));
}

// ---------------------------------------------------------------------------
// auth_status and auth_revoke
// ---------------------------------------------------------------------------

TEST_F(AuthCommands, BarOnlyCommandsRefuseOtherCallersWithAWarning) {
  // Both bar-only commands are tried from crm after a fresh store, and each refusal must write a
  // single WARN record naming the caller.
  for (const char* command : {"auth_status", "auth_revoke"}) {
    EXPECT_EQ(store({{"token", kToken}, {"id", 4}}), kNull);
    const auto scenario = [&] {
      return call(command, nullptr, "crm") ==
             json({{"error", "bu komut yalnızca pencere barından çağrılabilir"}});
    };
    // The filter covers all telvo_desktop targets, so the single record also shows that the
    // refusal logs nothing else.
    EXPECT_EXIT(run_logged("telvo_desktop=trace", scenario), ::testing::ExitedWithCode(0),
                only_records({literal("WARN yetkisiz komut çağrısı reddedildi caller=crm")}))
        << command;
  }
  // Nothing was revoked.
  EXPECT_TRUE(world_.revokes.empty());
  // The refused auth_revoke left the stored token in place.
  EXPECT_EQ(status(), kReady);
}

TEST_F(AuthCommands, RevokeAsksTheCrmWhenItCanAndAlwaysDeletesBothCopies) {
  // The revoke request goes out only when the stored record has an id; the server's answer, even
  // 500 or no connection, never stops the local deletes.
  const struct {
    const char* name;
    json stored;  // the store_device_token arguments; null: nothing stored
    Result<long> answer;
    bool asked;
  } cases[] = {
      {"with id", {{"token", kToken}, {"id", 77}}, 204L, true},
      {"error status", {{"token", kToken}, {"id", 77}}, 500L, true},
      {"no connection", {{"token", kToken}, {"id", 77}}, fail("Connection refused"), true},
      {"without id", {{"token", kToken}}, 200L, false},
      {"nothing stored", nullptr, 200L, false},
  };
  for (const auto& c : cases) {
    // World is reset per case; the file and in-memory state were already cleared by the previous
    // case's revoke.
    world_ = World{};
    world_.revoke_answer = c.answer;
    // Stored cases get a keyring record through the command plus an older file written by hand, so
    // both copies must go.
    if (!c.stored.is_null()) {
      // One copy in the keyring, and an older one in the file.
      EXPECT_EQ(store(c.stored), kNull);
      fs::create_directories(token_file().parent_path());
      std::FILE* file = std::fopen(token_file().c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs("{\"token\":\"eski\"}", file);
      std::fclose(file);
    }
    // Revoke answers null whatever the server said.
    EXPECT_EQ(call("auth_revoke", nullptr, "bar"), kNull) << c.name;
    using Sent = std::vector<std::pair<std::string, std::string>>;
    // The URL joins kAccount's host with the stored id 77, and the token sent is the keyring one,
    // not the older file's.
    const Sent sent =
        c.asked ? Sent{{"https://crm.example/api/user/security/tokens/77", kToken}} : Sent();
    EXPECT_EQ(world_.revokes, sent) << c.name;
    EXPECT_TRUE(world_.keyring.empty()) << c.name;
    // Exactly one keyring delete per revoke, even when nothing was stored.
    EXPECT_EQ(world_.keyring_deletes, std::vector<std::string>({kAccount})) << c.name;
    EXPECT_FALSE(fs::exists(token_file())) << c.name;
    EXPECT_EQ(status(), kMissing) << c.name;
  }
}

TEST_F(AuthCommands, RevokeDeletesTheFileWhenTheKeyringCannotBeReached) {
  // With the keyring unreachable the store lands in the file, and the revoke's failing keyring
  // delete must not stop the file's removal.
  world_.keyring_error = "no Secret Service";
  EXPECT_EQ(store({{"token", kToken}, {"id", 9}}), kNull);
  ASSERT_TRUE(fs::exists(token_file()));
  // This revoke runs in the death-test child, which checks it logs only the INFO record; the
  // parent still has its token, so the revoke is repeated below.
  const auto scenario = [&] { return call("auth_revoke", nullptr, "bar") == kNull; };
  EXPECT_EXIT(run_logged("telvo_desktop=trace", scenario), ::testing::ExitedWithCode(0),
              only_records({literal("INFO cihaz token'ı iptal edildi")}));
  // Repeated in this process, where the file removal and the status can be checked.
  EXPECT_EQ(call("auth_revoke", nullptr, "bar"), kNull);
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_EQ(status(), kMissing);
}

TEST_F(AuthCommands, ATokenLoadedAtStartIsRevokedLikeAStoredOne) {
  {
    // Sets the stored token and the ready state directly, as loading at start would, each under
    // its own mutex.
    std::lock_guard lock(state_->auth.stored_token_mutex);
    state_->auth.stored_token = StoredToken{"yüklenen", 3};
  }
  {
    std::lock_guard lock(state_->auth.token_state_mutex);
    state_->auth.token_state = TokenState::Ready;
  }
  EXPECT_EQ(status(), kReady);
  // A ready token means device_token_status asks for nothing.
  EXPECT_EQ(wanted(), json({{"ok", false}}));
  EXPECT_EQ(call("auth_revoke", nullptr, "bar"), kNull);
  // Revoke sends the loaded token because it carries an id, 3.
  ASSERT_EQ(world_.revokes.size(), 1u);
  EXPECT_EQ(world_.revokes[0].second, "yüklenen");
  EXPECT_EQ(status(), kMissing);
}

TEST(TokenBlank, OnlyUnicodeWhiteSpaceIsBlank) {
  // Blank means made only of Unicode white space: ASCII controls that are white space, NEL,
  // no-break and other space characters, and the line and paragraph separators; the empty string
  // is blank too.
  for (const char* blank : {"", " ", "\t\n\v\f\r", "\u0085", "\u00a0", "\u1680", "\u2000\u200a",
                            "\u2028\u2029", "\u202f\u205f\u3000"}) {
    EXPECT_TRUE(is_blank(blank)) << blank;
  }
  for (const char* token :
       {"a", " a ", "\u200b", "\u180e", "\ufeff", "\x1f", "\x1c", "\xff", "\xc2"}) {
    EXPECT_FALSE(is_blank(token)) << token;
  }
}

}  // namespace
}  // namespace telvo::auth
