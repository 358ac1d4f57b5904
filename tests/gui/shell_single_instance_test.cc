// The single-instance facility between real processes on a private D-Bus
// session bus: the test process is the first instance, later starts are this
// test binary started again as ShellSingleInstanceChild.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../unit/private_session_bus.h"
#include "manifest/app_context.h"
#include "shell/core/application.h"
#include "shell/core/glib_ptr.h"
#include "shell/single_instance/single_instance.h"

namespace telvo::shell {
namespace {

constexpr const char* kChildVariable = "TELVO_SHELL_TEST_LATER_START";
constexpr const char* kChildTest = "ShellSingleInstanceChild.StartAgain";
// Exit statuses of the child; a hand-over ends it with 0 inside build().
constexpr int kChildBecameOwner = 42;
constexpr int kChildWithoutFacility = 43;
constexpr int kChildBuildFailed = 44;

Result<AppHandle> build_with_single_instance(SecondInstanceCallback callback,
                                             std::vector<std::string> args = {}) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Builder builder;
  builder.single_instance(std::move(callback));
  return builder.build(manifest::app_context(manifest::embedded_asset_table()),
                       static_cast<int>(args.size()), args.empty() ? nullptr : argv.data());
}

// This process's arguments as the kernel holds them.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// The later start: builds with the facility on this process's own argv.
TEST(ShellSingleInstanceChild, StartAgain) {
  if (!g_getenv(kChildVariable)) {
    GTEST_SKIP() << "runs only as a later start launched by ShellSingleInstanceTest";
  }
  auto built = build_with_single_instance([](AppHandle, std::vector<std::string>, std::string) {},
                                          own_arguments());
  if (!built) {
    std::fprintf(stderr, "later start: %s\n", built.error().c_str());
    _exit(kChildBuildFailed);
  }
  _exit((*built).single_instance() ? kChildBecameOwner : kChildWithoutFacility);
}

class ShellSingleInstanceTest : public ::testing::Test {
 protected:
  // A private session bus for the suite.
  static void SetUpTestSuite() {
    if (const char* old = g_getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    bus_ = new telvo::testing::PrivateBus();
  }

  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
    if (old_address_) {
      g_setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), TRUE);
    } else {
      g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  void SetUp() override {
    ASSERT_TRUE(bus_ && !bus_->address().empty()) << "no private session bus";
    gchar* made = g_dir_make_tmp("telvo-si-cwd-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    cwd_ = made;
    g_free(made);
  }
  void TearDown() override { std::filesystem::remove_all(cwd_); }

  // The later start's argv: the test binary, the child filter, an address
  // option and an argument that is not valid UTF-8.
  std::vector<std::string> child_argv() const {
    return {std::filesystem::read_symlink("/proc/self/exe").string(),
            std::string("--gtest_filter=") + kChildTest, "--url=https://crm.example/x",
            "bad-\xff-arg"};
  }

  // The child runs the one test its filter names, whichever shard of the run
  // this process is.
  GStrvPtr child_environment() const {
    gchar** environment = g_environ_setenv(g_get_environ(), kChildVariable, "1", TRUE);
    environment = g_environ_unsetenv(environment, "GTEST_TOTAL_SHARDS");
    environment = g_environ_unsetenv(environment, "GTEST_SHARD_INDEX");
    return GStrvPtr(environment);
  }

  static telvo::testing::PrivateBus* bus_;
  static std::optional<std::string> old_address_;
  std::filesystem::path cwd_;
};

telvo::testing::PrivateBus* ShellSingleInstanceTest::bus_ = nullptr;
std::optional<std::string> ShellSingleInstanceTest::old_address_;

// A later start running beside the first instance's loop; its end ends the
// loop.
struct LaterStart {
  std::optional<AppHandle> app;
  GPid pid = 0;
  guint watch = 0;
  int wait_status = -1;
  bool ended = false;

  static void on_child_exit(GPid pid, gint status, gpointer data) {
    auto* start = static_cast<LaterStart*>(data);
    start->wait_status = status;
    start->ended = true;
    start->watch = 0;
    g_spawn_close_pid(pid);
    start->app->exit(0);
  }
};

TEST_F(ShellSingleInstanceTest, LaterStartHandsOverAndAReleasedNameGoesToTheNextStart) {
  struct Received {
    std::vector<std::string> argv;
    std::string cwd;
    std::string identifier;
  };
  std::vector<Received> received;
  auto built = build_with_single_instance(
      [&](AppHandle app, std::vector<std::string> argv, std::string cwd) {
        received.push_back({std::move(argv), std::move(cwd), app.context().identifier()});
      });
  ASSERT_TRUE(built.has_value()) << built.error();
  AppHandle first = (*built);
  ASSERT_NE(first.single_instance(), nullptr);
  EXPECT_EQ(first.single_instance()->bus_name(), "com.kestrova.telvo.desktop.SingleInstance");
  EXPECT_EQ(first.single_instance()->object_path(), "/com/kestrova/telvo/desktop/SingleInstance");

  // Second start, while the first runs its loop and serves the call.
  const std::vector<std::string> args = child_argv();
  std::vector<const gchar*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GStrvPtr envp = child_environment();
  LaterStart second;
  std::string spawn_error;
  const guint watchdog = g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        static_cast<AppHandle*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &first);
  const int code = run(first, [&](AppHandle app, const RunEvent& event) {
    if (event.kind != RunEventKind::Ready) return;
    ErrorPtr error;
    if (!g_spawn_async(
            cwd_.c_str(), const_cast<gchar**>(argv.data()), envp.get(),
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
            nullptr, nullptr, &second.pid, error.out())) {
      spawn_error = error.message();
      app.exit(98);
      return;
    }
    second.app = app;
    second.watch = g_child_watch_add(second.pid, &LaterStart::on_child_exit, &second);
  });
  if (code != 99) g_source_remove(watchdog);
  if (second.watch != 0) {  // the watchdog ended the loop
    kill(second.pid, SIGKILL);
    g_source_remove(second.watch);
  }
  ASSERT_EQ(code, 0) << spawn_error;
  ASSERT_TRUE(second.ended);
  ASSERT_TRUE(WIFEXITED(second.wait_status));
  EXPECT_EQ(WEXITSTATUS(second.wait_status), 0) << "the later start must hand over and exit 0";

  ASSERT_EQ(received.size(), 1u);
  std::vector<std::string> expected = args;
  expected.back() = "bad-\xef\xbf\xbd-arg";  // U+FFFD for the invalid byte
  EXPECT_EQ(received[0].argv, expected);
  EXPECT_EQ(received[0].cwd, cwd_.string());
  EXPECT_EQ(received[0].identifier, "com.kestrova.telvo.desktop");

  // After the name is released, the next start owns it instead of handing
  // over.
  EXPECT_TRUE(first.single_instance()->release_name());
  gint third_status = -1;
  ErrorPtr error;
  ASSERT_TRUE(g_spawn_sync(cwd_.c_str(), const_cast<gchar**>(argv.data()), envp.get(),
                           G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, nullptr,
                           &third_status, error.out()))
      << error.message();
  ASSERT_TRUE(WIFEXITED(third_status));
  EXPECT_EQ(WEXITSTATUS(third_status), kChildBecameOwner);
  EXPECT_EQ(received.size(), 1u);
}

// An owner that does not answer: the later start must not pass for handed
// over; it fails with a text instead.
TEST_F(ShellSingleInstanceTest, HandOverThatFailsIsAnError) {
  ErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(address) << error.message();
  auto squatter = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  ASSERT_TRUE(squatter) << error.message();
  // Owns the name but serves no object.
  GVariantPtr reply(g_dbus_connection_call_sync(
      squatter.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "com.kestrova.telvo.desktop.SingleInstance", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  ASSERT_TRUE(reply) << error.message();

  auto built = build_with_single_instance([](AppHandle, std::vector<std::string>, std::string) {},
                                          {"telvo-desktop"});
  g_dbus_connection_close_sync(squatter.get(), nullptr, nullptr);
  ASSERT_TRUE(!built.has_value());
  EXPECT_EQ(built.error().rfind("çalışan kopyaya devredilemedi: ", 0), 0u) << built.error();
}

TEST(ShellSingleInstanceNoBusTest, StartGoesOnWithoutTheFacility) {
  std::optional<std::string> old;
  if (const char* value = g_getenv("DBUS_SESSION_BUS_ADDRESS")) old = value;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/telvo-test-bus", TRUE);
  auto built = build_with_single_instance([](AppHandle, std::vector<std::string>, std::string) {});
  if (old) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", old->c_str(), TRUE);
  } else {
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ((*built).single_instance(), nullptr);
}

}  // namespace
}  // namespace telvo::shell
