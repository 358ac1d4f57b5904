// The keyring read against a real Secret Service. Each case runs this test
// program again as a child inside a private D-Bus session (dbus-run-session)
// with its own home, so it never touches the user's session or keyring: the
// TokenKeyring tests start the child, the disabled TokenKeyringInBus tests
// are what the child runs.
#include <glib.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/keyring.h"
#include "auth/token_file.h"
#include "auth/token_load.h"
#include "result_check.h"
#include "shell/core/glib_ptr.h"
#include "temp_dir.h"

namespace telvo::auth {
namespace {

using telvo::testing::error_of;
using telvo::testing::TempDir;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set for the child only; the in-bus cases refuse to run without it.
constexpr char kChildMarker[] = "TELVO_TEST_PRIVATE_KEYRING_BUS";
// gnome-keyring-daemon creates and unlocks the login collection (the
// default one) only for a non-empty password.
constexpr char kKeyringPassword[] = "telvo-test";
// The child's prelude: gnome-keyring's Secret Service on the private bus,
// its login keyring unlocked with that password.
constexpr char kUnlockedKeyring[] =
    "printf %s \"$TELVO_TEST_KEYRING_PASSWORD\" | "
    "gnome-keyring-daemon --daemonize --components=secrets --unlock >/dev/null || exit 90";

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A bus configuration whose only activatable services are the files in
// `services`, so the machine's own Secret Service cannot be activated.
fs::path bus_config(const fs::path& folder, const fs::path& services) {
  fs::create_directories(services);
  const fs::path config = folder / "session.conf";
  write_file(
      config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" +
                  folder.string() + R"(</listen>
  <servicedir>)" + services.string() +
                  R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  return config;
}

struct ChildRun {
  bool exited_zero = false;
  std::string output;
};

// Runs the disabled case `test_name` of TokenKeyringInBus in a child of this
// program under dbus-run-session (with `config` when given), after
// `prelude` ran in the child's shell.
ChildRun run_in_private_bus(const std::string& test_name, const std::string& prelude,
                            const std::optional<fs::path>& config, const TempDir& home) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "TokenKeyringInBus.DISABLED_" + test_name;
  const std::string script =
      prelude + "\nexec \"$1\" --gtest_also_run_disabled_tests --gtest_filter=\"$2\"";

  std::vector<std::string> args = {"timeout", "60", "dbus-run-session"};
  if (config) args.push_back("--config-file=" + config->string());
  for (const char* arg : {"--", "sh", "-c"}) args.emplace_back(arg);
  for (const std::string& arg : {script, std::string("sh"), self, filter}) args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const fs::path run = home.path() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  shell::GStrvPtr env(g_get_environ());
  const auto set = [&env](const char* name, const std::string& value) {
    env.reset(g_environ_setenv(env.release(), name, value.c_str(), TRUE));
  };
  set(kChildMarker, "1");
  set("HOME", (home.path() / "home").string());
  set("XDG_DATA_HOME", (home.path() / "data").string());
  set("XDG_CONFIG_HOME", (home.path() / "config").string());
  set("XDG_CACHE_HOME", (home.path() / "cache").string());
  set("XDG_RUNTIME_DIR", run.string());
  set("TELVO_TEST_KEYRING_PASSWORD", kKeyringPassword);
  // No prompt window, no test output files or shards of the parent's run.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GTEST_OUTPUT",
                           "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS"}) {
    env.reset(g_environ_unsetenv(env.release(), name));
  }

  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  shell::ErrorPtr error;
  ChildRun result;
  if (!g_spawn_sync(nullptr, argv.data(), env.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    &err, &status, error.out())) {
    result.output = "cannot start the child: " + error.message();
    return result;
  }
  const shell::GCharPtr owned_out(out);
  const shell::GCharPtr owned_err(err);
  result.output = owned_out.str() + "\n--- standard error ---\n" + owned_err.str();
  result.exited_zero = g_spawn_check_wait_status(status, nullptr);
  return result;
}

void expect_child_passed(const ChildRun& run) {
  EXPECT_TRUE(run.exited_zero) << run.output;
  // A filter that matched nothing would exit with status 0 as well.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

TEST(TokenKeyring, ReadsTheItemFromGnomeKeyring) {
  TempDir home;
  expect_child_passed(run_in_private_bus("ReadsStoredItems", kUnlockedKeyring, std::nullopt, home));
}

TEST(TokenKeyring, WritesAndDeletesItemsInGnomeKeyring) {
  TempDir home;
  expect_child_passed(
      run_in_private_bus("WritesAndDeletesItems", kUnlockedKeyring, std::nullopt, home));
}

TEST(TokenKeyring, NoSecretServiceAnswersAtOnce) {
  TempDir home;
  const fs::path config = bus_config(home.path(), home.path() / "services");
  expect_child_passed(run_in_private_bus("NoServiceAnswersAtOnce", ":", config, home));
}

TEST(TokenKeyring, GivesUpOnASecretServiceThatNeverStarts) {
  TempDir home;
  const fs::path services = home.path() / "services";
  const fs::path config = bus_config(home.path(), services);
  // Activation starts a process that never takes the name (and ends by
  // itself a little later).
  write_file(services / "org.freedesktop.secrets.service",
             "[D-BUS Service]\nName=org.freedesktop.secrets\n"
             "Exec=/bin/sh -c \"exec /bin/sleep 5 </dev/null >/dev/null 2>&1\"\n");
  expect_child_passed(run_in_private_bus("GivesUpOnAHungService", ":", config, home));
}

TEST(TokenKeyring, StartingTheServiceAsksTheBusWithoutWaiting) {
  TempDir home;
  const fs::path services = home.path() / "services";
  const fs::path config = bus_config(home.path(), services);
  // The service marks that it was started, then never takes its name.
  const fs::path started = home.path() / "run" / "started";  // the child's XDG_RUNTIME_DIR
  write_file(services / "org.freedesktop.secrets.service",
             "[D-BUS Service]\nName=org.freedesktop.secrets\n"
             "Exec=/bin/sh -c \"touch " +
                 started.string() + "; exec /bin/sleep 5 </dev/null >/dev/null 2>&1\"\n");
  expect_child_passed(run_in_private_bus("StartsTheService", ":", config, home));
  EXPECT_TRUE(fs::exists(started));
}

// ---------------------------------------------------------------------------
// What the child runs inside its private bus
// ---------------------------------------------------------------------------

class TokenKeyringInBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kChildMarker)) GTEST_SKIP() << "runs only inside a private session bus";
  }
};

// Another client's schema, with an attribute of its own: the item is found
// by service and username alone.
const SecretSchema& other_client_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

void store_item(const char* service, const char* username, const std::string& secret) {
  std::unique_ptr<SecretValue, SecretValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  shell::ErrorPtr error;
  const gboolean stored = secret_password_store_binary_sync(
      &other_client_schema(), SECRET_COLLECTION_DEFAULT, "telvo test item", value.get(), nullptr,
      error.out(), "service", service, "username", username, "target", "default", nullptr);
  ASSERT_TRUE(stored) << error.message();
}

TEST_F(TokenKeyringInBus, DISABLED_ReadsStoredItems) {
  const std::string record = R"({"token":"kr-token","id":5})";
  store_item("com.kestrova.telvo.desktop", "crm.example.com", record);
  store_item("com.kestrova.telvo.desktop", "other.example", "not a record");
  store_item("com.kestrova.telvo.desktop", "binary.example", "\xff\xfe");
  store_item("org.example.another-app", "third.example", record);

  const auto start = Clock::now();
  EXPECT_EQ(read_keyring_secret("crm.example.com"), record);
  EXPECT_EQ(read_keyring_secret("nobody.example"), std::nullopt);
  EXPECT_EQ(read_keyring_secret("third.example"), std::nullopt);   // another service
  EXPECT_EQ(read_keyring_secret("binary.example"), std::nullopt);  // not text
  EXPECT_LT(Clock::now() - start, 5s);

  // The set-up read: the keyring wins over a token file; an unreadable
  // secret falls through to the file.
  TempDir base;
  write_file(token_file_path(base.path(), "crm.example.com"), R"({"token":"file-a","id":1})");
  write_file(token_file_path(base.path(), "other.example"), R"({"token":"file-b","id":2})");
  TokenStores stores = system_token_stores();
  stores.config_base = base.path();
  const LoadedToken from_keyring =
      settle_stored_token("crm.example.com", read_stored_token("crm.example.com", stores));
  EXPECT_EQ(from_keyring.state, TokenState::Ready);
  EXPECT_EQ(from_keyring.token, (StoredToken{"kr-token", 5}));
  const LoadedToken from_file =
      settle_stored_token("other.example", read_stored_token("other.example", stores));
  EXPECT_EQ(from_file.state, TokenState::Ready);
  EXPECT_EQ(from_file.token, (StoredToken{"file-b", 2}));
}

// The items with the account's two attributes, whoever wrote them.
std::vector<std::string> item_secrets(const std::string& account) {
  static const SecretSchema any_schema = [] {
    SecretSchema s{};
    s.name = "any";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  shell::GHashTablePtr attributes(secret_attributes_build(
      &any_schema, "service", "com.kestrova.telvo.desktop", "username", account.c_str(), nullptr));
  shell::ErrorPtr error;
  GList* items = secret_service_search_sync(
      nullptr, &any_schema, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      error.out());
  EXPECT_FALSE(error) << error.message();
  std::vector<std::string> secrets;
  for (GList* link = items; link; link = link->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(link->data));
    gsize length = 0;
    const gchar* bytes = value ? secret_value_get(value, &length) : nullptr;
    secrets.push_back(bytes ? std::string(bytes, length) : std::string("<no secret>"));
    if (value) secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return secrets;
}

using Secrets = std::vector<std::string>;

TEST_F(TokenKeyringInBus, DISABLED_WritesAndDeletesItems) {
  const std::string first = R"({"token":"ilk","id":1})";
  const std::string second = R"({"token":" ikinci ","id":null})";

  // A new item, then the same item with a new secret.
  ASSERT_EQ(error_of(write_keyring_secret("crm.example.com", first)), std::nullopt);
  EXPECT_EQ(read_keyring_secret("crm.example.com"), first);
  ASSERT_EQ(error_of(write_keyring_secret("crm.example.com", second)), std::nullopt);
  EXPECT_EQ(read_keyring_secret("crm.example.com"), second);
  EXPECT_EQ(item_secrets("crm.example.com"), Secrets{second});

  // An item another client wrote for the account is the one that is set.
  store_item("com.kestrova.telvo.desktop", "other.example", "eski");
  ASSERT_EQ(error_of(write_keyring_secret("other.example", first)), std::nullopt);
  EXPECT_EQ(item_secrets("other.example"), Secrets{first});

  // Deleting one account's item leaves the other's; deleting nothing is no
  // failure.
  ASSERT_EQ(error_of(delete_keyring_item("crm.example.com")), std::nullopt);
  EXPECT_EQ(read_keyring_secret("crm.example.com"), std::nullopt);
  EXPECT_EQ(item_secrets("crm.example.com"), Secrets{});
  EXPECT_EQ(read_keyring_secret("other.example"), first);
  EXPECT_EQ(error_of(delete_keyring_item("crm.example.com")), std::nullopt);
  ASSERT_EQ(error_of(delete_keyring_item("other.example")), std::nullopt);
  EXPECT_EQ(item_secrets("other.example"), Secrets{});
}

TEST_F(TokenKeyringInBus, DISABLED_StartsTheService) {
  const auto start = Clock::now();
  const auto bus = start_keyring_service();
  EXPECT_TRUE(bus);
  // Back at once, although the service never comes up.
  EXPECT_LT(Clock::now() - start, 1s);
  // The bus has started it: its process marks that (see the parent case).
  const std::string started = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/started";
  while (!fs::exists(started) && Clock::now() - start < 5s) g_usleep(20000);
  EXPECT_TRUE(fs::exists(started));
}

TEST_F(TokenKeyringInBus, DISABLED_NoServiceAnswersAtOnce) {
  const auto start = Clock::now();
  EXPECT_EQ(read_keyring_secret("crm.example.com"), std::nullopt);
  // Writing and deleting fail with the bus's word for it.
  const auto written = write_keyring_secret("crm.example.com", R"({"token":"t","id":1})");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("org.freedesktop.secrets"), std::string::npos) << written.error();
  EXPECT_FALSE(delete_keyring_item("crm.example.com"));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(TokenKeyringInBus, DISABLED_GivesUpOnAHungService) {
  const auto start = Clock::now();
  EXPECT_EQ(read_keyring_secret("crm.example.com", KeyringWait{1s, 1s}), std::nullopt);
  EXPECT_EQ(write_keyring_secret("crm.example.com", "x", KeyringWait{1s, 1s}).error(),
            "anahtarlık zamanında yanıt vermedi");
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 5s);
}

}  // namespace
}  // namespace telvo::auth
