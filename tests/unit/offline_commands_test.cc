#include "window/offline_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_state_fixture.h"
#include "auth/auth_state.h"
#include "command_call.h"
#include "commands/dispatcher.h"
#include "commands/ipc_call.h"
#include "config/launch_config.h"
#include "log/unique_fd.h"
#include "log_capture.h"
#include "shell/core/managed_state.h"
#include "state/app_state.h"
#include "theme/theme.h"
#include "update/update_status.h"
#include "url/url.h"

namespace telvo::window {
namespace {

using json = nlohmann::ordered_json;

TEST(CrmTargetHost, IsTheSerializedHostElseCrm) {
  const struct {
    const char* address;
    const char* host;
  } cases[] = {
      {"https://crm.example.com/giris?x=1#y", "crm.example.com"},
      {"HTTPS://CRM.Example.COM:8443/", "crm.example.com"},
      {"https://ali:parola@crm.example.com/", "crm.example.com"},
      {"https://127.0.0.1:8443/", "127.0.0.1"},
      // The IPv4 parser's form, not the text as written.
      {"http://0x7f.1/", "127.0.0.1"},
      {"https://[0:0:0:0:0:0:0:1]:8443/", "[::1]"},
      {"https://[2001:DB8::1]/", "[2001:db8::1]"},
      {"https://çağrı.example/", "xn--ar-3ia9t9c.example"},
      // An empty host is a host; the page keeps its own "CRM" for it.
      {"file:///srv/crm", ""},
      {"mailto:crm@example.com", "crm"},
      {"telvo:crm", "crm"},
  };
  for (const auto& c : cases) {
    const auto url = url::Url::parse(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(crm_target_host(*url), c.host) << c.address;
  }
}

// A state whose CRM address is `address`.
void manage_state_for(const shell::AppHandle& app, const std::string& address) {
  config::LaunchConfig config;
  config.crm_url = *url::Url::parse(address);
  shell::manage(app, std::make_shared<state::AppState>(
                         std::move(config), "crm", auth::TokenState::Missing, std::nullopt,
                         theme::fallback_theme(theme::ThemeScheme::Dark),
                         update::new_update_status("0.9.1")));
}

// Calls `name` as the dispatcher would, from the offline page in the CRM tab;
// the answer the page sees: {"ok": value} or {"error": text}.
json call_command(const shell::AppHandle& app, const std::string& name,
                  const std::string& caller = "crm") {
  commands::CommandTable table;
  register_offline_commands(table);
  const commands::CommandEntry* entry = table.find(name);
  if (!entry) return "not registered";
  EXPECT_EQ(entry->kind, commands::CommandKind::MainThread) << name;
  json answer = "unanswered";
  commands::IpcCall call{name, json::object(), caller, app,
                         telvo::testing::recording_reply([&](bool resolved, json payload) {
                           answer = json{{resolved ? "ok" : "error", std::move(payload)}};
                         })};
  call.reply.settle(entry->handler(call));
  return answer;
}

TEST(CrmTarget, AnswersTheHostOfTheConfiguredAddressToAnyCaller) {
  const struct {
    const char* address;
    json answer;
  } cases[] = {
      {"https://crm.example.com:8443/app", {{"ok", "crm.example.com"}}},
      {"https://10.1.2.3/", {{"ok", "10.1.2.3"}}},
      {"https://[::1]/", {{"ok", "[::1]"}}},
      {"mailto:crm@example.com", {{"ok", "crm"}}},
  };
  for (const auto& c : cases) {
    for (const char* caller : {"crm", "chat", "bar"}) {
      const auto app = telvo::testing::make_app();
      manage_state_for(app, c.address);
      EXPECT_EQ(call_command(app, "crm_target", caller), c.answer) << c.address << " " << caller;
    }
  }
}

TEST(OfflineCommands, WithoutTheStateAnswerAnError) {
  const auto app = telvo::testing::make_app();
  for (const char* name : {"crm_target", "retry_connection"}) {
    EXPECT_EQ(call_command(app, name), json({{"error", "uygulama durumu bulunamadı"}})) << name;
  }
}

// A listening TCP socket on a free port of 127.0.0.1.
struct Listener {
  log::UniqueFd fd;
  int port = 0;
};

Listener listen_on_loopback() {
  Listener listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  log::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 8) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return listener;
  }
  listener.port = ntohs(address.sin_port);
  listener.fd = std::move(fd);
  return listener;
}

// In a death-test child: calls retry_connection on a CRM address at a port
// of 127.0.0.1 that listens or not, logging the commands target to standard
// error; exits 0 when the page got `expected`.
[[noreturn]] void retry_logged(bool listening, const json& expected) {
  telvo::testing::run_logged("telvo_desktop::commands=trace", [&] {
    Listener listener = listen_on_loopback();
    if (!listener.fd) return false;
    const std::string address = "http://127.0.0.1:" + std::to_string(listener.port) + "/";
    if (!listening) listener.fd = log::UniqueFd();
    const auto app = telvo::testing::make_app();
    manage_state_for(app, address);
    return call_command(app, "retry_connection") == expected;
  });
}

TEST(RetryConnection, LogsTheProbeOnBothOutcomes) {
  EXPECT_EXIT(retry_logged(false, {{"ok", false}}), ::testing::ExitedWithCode(0),
              telvo::testing::only_records({"INFO bağlantı yeniden denendi reachable=false"}));
  // This application has no web views at all, so there is no CRM tab to
  // bring back.
  EXPECT_EXIT(retry_logged(true, {{"error", "crm webview'ı bulunamadı"}}),
              ::testing::ExitedWithCode(0),
              telvo::testing::only_records({"INFO bağlantı yeniden denendi reachable=true"}));
}

}  // namespace
}  // namespace telvo::window
