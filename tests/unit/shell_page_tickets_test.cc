// What a view's page vouched for, and what a person's act on the view pays
// for: one print dialog and one new window that the program's own documents
// did not ask for.
#include "shell/views/page_tickets.h"

#include <gtest/gtest.h>

#include <chrono>

namespace telvo::shell {
namespace {

using namespace std::chrono_literals;
using Action = PageTickets::Action;
using Grant = PageTickets::Grant;
using Clock = PageTickets::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

TEST(PageTickets, AWordHoldsFromItsBeginningToItsEndForItsActionOnly) {
  PageTickets tickets;
  EXPECT_EQ(tickets.current(Action::Print), std::nullopt);
  tickets.begin(Action::Print, Grant::Person);
  EXPECT_EQ(tickets.current(Action::Print), Grant::Person);
  EXPECT_EQ(tickets.current(Action::Open), std::nullopt);
  // A document's print inside another's (its beforeprint listener asking).
  tickets.begin(Action::Print, Grant::Own);
  EXPECT_EQ(tickets.current(Action::Print), Grant::Own);
  tickets.end(Action::Print);
  EXPECT_EQ(tickets.current(Action::Print), Grant::Person);
  tickets.end(Action::Print);
  EXPECT_EQ(tickets.current(Action::Print), std::nullopt);
  // An end without a beginning takes nothing away from later words.
  tickets.end(Action::Print);
  tickets.begin(Action::Open, Grant::Own);
  EXPECT_EQ(tickets.current(Action::Open), Grant::Own);
}

TEST(PageTickets, WordsPastTheBoundAreDroppedAndEndedFirst) {
  PageTickets tickets;
  for (std::size_t i = 0; i < PageTickets::kMostWords; ++i)
    tickets.begin(Action::Print, Grant::Own);
  tickets.begin(Action::Print, Grant::Person);
  // The dropped word is not the current one, and its end keeps the rest.
  EXPECT_EQ(tickets.current(Action::Print), Grant::Own);
  tickets.end(Action::Print);
  EXPECT_EQ(tickets.current(Action::Print), Grant::Own);
  for (std::size_t i = 0; i < PageTickets::kMostWords; ++i) tickets.end(Action::Print);
  EXPECT_EQ(tickets.current(Action::Print), std::nullopt);
}

TEST(PageTickets, AnOwnLinkVouchesForItsAddressOnceAndNotForLong) {
  PageTickets tickets;
  tickets.own_link("https://127.0.0.1/fis", kStart);
  EXPECT_FALSE(tickets.take_own_link("https://127.0.0.1/baska", kStart + 1s));
  EXPECT_TRUE(tickets.take_own_link("https://127.0.0.1/fis", kStart + 1s));
  EXPECT_FALSE(tickets.take_own_link("https://127.0.0.1/fis", kStart + 1s));
  tickets.own_link("https://127.0.0.1/fis", kStart);
  EXPECT_FALSE(
      tickets.take_own_link("https://127.0.0.1/fis", kStart + PageTickets::kLinkLasts + 1ms));
}

TEST(PageTickets, APersonsActPaysForOnePrintAndOneWindow) {
  PageTickets tickets;
  EXPECT_FALSE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart));
  tickets.person_acted(kStart);
  for (const Action action : {Action::Print, Action::Open}) {
    EXPECT_TRUE(tickets.act_unused(action, PageTickets::kActLasts, kStart + 4s));
    tickets.use_act(action);
    EXPECT_FALSE(tickets.act_unused(action, PageTickets::kActLasts, kStart + 4s));
  }
  // The next act pays again, for as long as it lasts.
  tickets.person_acted(kStart + 10s);
  EXPECT_TRUE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart + 15s));
  EXPECT_FALSE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart + 15s + 1ms));
  EXPECT_FALSE(tickets.act_unused(Action::Print, 1s, kStart + 12s));
}

TEST(PageTickets, AGonePageLeavesNoWordButThePersonsActStays) {
  PageTickets tickets;
  tickets.begin(Action::Print, Grant::Own);
  tickets.begin(Action::Open, Grant::Own);
  tickets.own_link("https://127.0.0.1/fis", kStart);
  tickets.person_acted(kStart);
  tickets.forget_page();
  EXPECT_EQ(tickets.current(Action::Print), std::nullopt);
  EXPECT_EQ(tickets.current(Action::Open), std::nullopt);
  EXPECT_FALSE(tickets.take_own_link("https://127.0.0.1/fis", kStart));
  EXPECT_TRUE(tickets.act_unused(Action::Print, PageTickets::kActLasts, kStart + 1s));
}

}  // namespace
}  // namespace telvo::shell
