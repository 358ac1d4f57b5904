#include "shell/notifications/desktop_notifications.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private_session_bus.h"
#include "shell/core/glib_ptr.h"

namespace telvo::shell {
namespace {

using namespace std::chrono_literals;
using telvo::testing::connect_to;
using telvo::testing::FakeNotificationService;
using telvo::testing::printed;
using telvo::testing::PrivateBus;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

TEST(DesktopNotificationArguments, NotifyCarriesTheFixedFieldsAroundTheContent) {
  struct Case {
    NotificationContent content;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"Başlık", "Gövde", {{"default", "Aç"}}},
       "('Telvo Desktop', uint32 0, 'telvo-desktop', 'Başlık', 'Gövde', ['default', 'Aç'], "
       "{'urgency': <byte 0x01>, 'desktop-entry': <'telvo-desktop'>}, -1)"},
      {{"İndirme tamamlandı", "", {}},
       "('Telvo Desktop', uint32 0, 'telvo-desktop', 'İndirme tamamlandı', '', @as [], "
       "{'urgency': <byte 0x01>, 'desktop-entry': <'telvo-desktop'>}, -1)"},
      // Text that is not UTF-8 could not be sent at all: its bytes become
      // U+FFFD.
      {{"a\xff"
        "b",
        "\xc3",
        {}},
       "('Telvo Desktop', uint32 0, 'telvo-desktop', 'a\uFFFDb', '\uFFFD', @as [], "
       "{'urgency': <byte 0x01>, 'desktop-entry': <'telvo-desktop'>}, -1)"},
  };
  for (const Case& c : cases) {
    GVariantPtr arguments = notify_arguments(c.content);
    ASSERT_TRUE(arguments);
    EXPECT_TRUE(g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE("(susssasa{sv}i)")));
    EXPECT_EQ(printed(arguments.get()), c.expected);
  }
}

TEST(DesktopNotificationArguments, APageBodyIsShownAsItsTextByAServiceThatReadsMarkup) {
  struct Case {
    std::string body;
    std::string markup;
  };
  const std::vector<Case> cases = {
      {R"(<b>x</b> & <a href="https://e.example">y</a>)",
       "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;https://e.example&quot;&gt;y&lt;/a&gt;"},
      {"<img src='file:///etc/passwd'>", "&lt;img src=&apos;file:///etc/passwd&apos;&gt;"},
      {"&amp; zaten kaçışlı", "&amp;amp; zaten kaçışlı"},
      {"Gövde → düz", "Gövde → düz"},
      {"", ""},
      // Not UTF-8: made valid first, then escaped.
      {"<\xff>", "&lt;\uFFFD&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(body_for_service(c.body, BodyFormat::Markup), c.markup) << c.body;
  }
  // A service that reads plain text gets the text itself.
  EXPECT_EQ(body_for_service(cases[0].body, BodyFormat::Plain), cases[0].body);
  // The summary is plain text for every service; only the body is escaped.
  GVariantPtr arguments =
      notify_arguments({"<b>Başlık</b>", "<b>x</b> & y", {}}, BodyFormat::Markup);
  EXPECT_EQ(printed(arguments.get()),
            "('Telvo Desktop', uint32 0, 'telvo-desktop', '<b>Başlık</b>', "
            "'&lt;b&gt;x&lt;/b&gt; &amp; y', @as [], "
            "{'urgency': <byte 0x01>, 'desktop-entry': <'telvo-desktop'>}, -1)");
}

TEST(DesktopNotificationCapabilities, OnlyBodyMarkupMakesTheServiceReadMarkup) {
  struct Case {
    const char* capabilities;
    std::optional<BodyFormat> expected;
  };
  const std::vector<Case> cases = {
      {"['actions', 'body', 'body-markup', 'persistence']", BodyFormat::Markup},
      {"['body-markup']", BodyFormat::Markup},
      {"['actions', 'body', 'body-hyperlinks']", BodyFormat::Plain},
      {"['BODY-MARKUP', 'body-markup-x']", BodyFormat::Plain},
      {"@as []", BodyFormat::Plain},
      {"('body-markup',)", std::nullopt},
      {"'body-markup'", std::nullopt},
  };
  for (const Case& c : cases) {
    GVariantPtr value(
        g_variant_ref_sink(g_variant_parse(nullptr, c.capabilities, nullptr, nullptr, nullptr)));
    ASSERT_TRUE(value) << c.capabilities;
    EXPECT_EQ(body_format_from_capabilities(value.get()), c.expected) << c.capabilities;
  }
}

TEST(DesktopNotificationSignals, OnlyTheTwoSignalsOfTheIdGiveAResponse) {
  struct Case {
    const char* member;
    const char* parameters;
    std::optional<NotificationResponse> expected;
  };
  const std::vector<Case> cases = {
      {"ActionInvoked", "(uint32 7, 'default')", DefaultAction{}},
      {"ActionInvoked", "(uint32 7, 'ertele')", NotificationAction{"ertele"}},
      {"ActionInvoked", "(uint32 7, '')", NotificationAction{""}},
      {"NotificationClosed", "(uint32 7, uint32 1)", NotificationClosed{1}},
      {"NotificationClosed", "(uint32 7, uint32 2)", NotificationClosed{2}},
      {"NotificationClosed", "(uint32 7, uint32 42)", NotificationClosed{42}},
      {"ActionInvoked", "(uint32 8, 'default')", std::nullopt},
      {"NotificationClosed", "(uint32 6, uint32 2)", std::nullopt},
      {"ActionInvoked", "(uint32 7, uint32 2)", std::nullopt},
      {"NotificationClosed", "(uint32 7, 'default')", std::nullopt},
      {"ActionInvoked", "('7', 'default')", std::nullopt},
      {"NotificationReplied", "(uint32 7, 'default')", std::nullopt},
  };
  for (const Case& c : cases) {
    GVariantPtr parameters(
        g_variant_ref_sink(g_variant_parse(nullptr, c.parameters, nullptr, nullptr, nullptr)));
    ASSERT_TRUE(parameters) << c.parameters;
    EXPECT_EQ(response_from_signal(c.member, parameters.get(), 7), c.expected)
        << c.member << c.parameters;
  }
}

// Waits for the notification's response on a thread of its own, as the
// program's notification threads do.
class Waiter {
 public:
  explicit Waiter(SentNotification sent) {
    auto state = state_;
    std::thread([state, sent = std::move(sent)] {
      auto response = wait_for_response(sent);
      std::lock_guard lock(state->mutex);
      state->response = std::move(response);
      state->done = true;
      state->changed.notify_all();
    }).detach();
  }
  // The outcome: none while still waiting after `timeout`, else the response
  // (or none inside when the wait ended without one).
  std::optional<std::optional<NotificationResponse>> result(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->done; })) {
      return std::nullopt;
    }
    return state_->response;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<NotificationResponse> response;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using Outcome = std::optional<std::optional<NotificationResponse>>;
const Outcome kEndedWithoutResponse{std::in_place, std::nullopt};
Outcome answered(NotificationResponse response) { return Outcome{std::in_place, response}; }

SentNotification send_ok(const NotificationContent& content) {
  auto sent = send_desktop_notification(content);
  if (!sent) ADD_FAILURE() << sent.error();
  return std::move(*sent);
}

const NotificationContent kPage{"Başlık", "Gövde", {{"default", "Aç"}}};

TEST(DesktopNotificationClient, EachWaitTakesOnlyItsOwnIdFromTheService) {
  PrivateBus bus;
  FakeNotificationService service(bus.address());
  SentNotification first = send_ok(kPage);
  SentNotification second = send_ok(kPage);
  ASSERT_EQ(first.id(), 1u);
  ASSERT_EQ(second.id(), 2u);
  EXPECT_EQ(service.wait_for_call(1), printed(notify_arguments(kPage).get()));
  Waiter first_wait(first);
  Waiter second_wait(second);

  // A forged click for the first one, sent straight to the program by
  // another client of the bus, is not the service's.
  auto stranger = connect_to(bus.address());
  g_dbus_connection_emit_signal(stranger.get(), service.caller().c_str(), kPath, kService,
                                "ActionInvoked", g_variant_new("(us)", first.id(), "default"),
                                nullptr);
  g_dbus_connection_flush_sync(stranger.get(), nullptr, nullptr);
  service.emit("NotificationClosed", g_variant_new("(uu)", second.id(), 2u));
  EXPECT_EQ(second_wait.result(10s), answered(NotificationClosed{2}));
  // The service's signals come in order: the forged one, sent before, is
  // behind us and the first wait is still open.
  EXPECT_EQ(first_wait.result(200ms), std::nullopt);

  service.emit("ActionInvoked", g_variant_new("(us)", first.id(), "default"));
  EXPECT_EQ(first_wait.result(10s), answered(DefaultAction{}));
}

TEST(DesktopNotificationClient, AClickAnsweredBeforeTheReplyStillReachesTheWait) {
  PrivateBus bus;
  FakeNotificationService service(bus.address());
  service.answer_next_before_reply("default");
  Waiter wait(send_ok(kPage));
  EXPECT_EQ(wait.result(10s), answered(DefaultAction{}));
}

TEST(DesktopNotificationClient, TheBusGoingAwayEndsEveryWait) {
  PrivateBus bus;
  FakeNotificationService service(bus.address());
  std::vector<std::unique_ptr<Waiter>> waits;
  for (int i = 0; i < 50; ++i) waits.push_back(std::make_unique<Waiter>(send_ok(kPage)));
  EXPECT_EQ(waits.front()->result(100ms), std::nullopt);

  bus.stop();
  for (auto& wait : waits) {
    EXPECT_EQ(wait->result(10s), kEndedWithoutResponse);
  }
  // The next notification opens a new connection, to the bus there is then.
  PrivateBus next_bus;
  FakeNotificationService next_service(next_bus.address());
  Waiter next(send_ok(kPage));
  next_service.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
  EXPECT_EQ(next.result(10s), answered(DefaultAction{}));
}

TEST(DesktopNotificationClient, TheServiceLeavingEndsTheWaitsForItsNotifications) {
  PrivateBus bus;
  auto service = std::make_unique<FakeNotificationService>(bus.address());
  Waiter wait(send_ok(kPage));
  EXPECT_EQ(wait.result(100ms), std::nullopt);
  service->leave();
  EXPECT_EQ(wait.result(10s), kEndedWithoutResponse);
}

TEST(DesktopNotificationClient, WithoutAServiceNotifyFailsWithTheBusError) {
  PrivateBus bus;
  auto sent = send_desktop_notification(kPage);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("org.freedesktop.Notifications"), std::string::npos) << sent.error();
}

}  // namespace
}  // namespace telvo::shell
