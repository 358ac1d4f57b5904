// What a view's page vouched for, and what a person's act on the view pays
// for: one print dialog, one new window and one address for the desktop
// that the program's own documents did not ask for.
#include "shell/views/page_tickets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace telvo::shell {
namespace {

using namespace std::chrono_literals;
using Action = PageTickets::Action;
using Grant = PageTickets::Grant;
using Clock = PageTickets::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;
const std::string kSiteA = "https://a.example:443";
const std::string kSiteB = "https://b.example:443";

// The grant of who vouched, if anyone did.
std::optional<Grant> grant_of(const std::optional<PageTickets::Voucher>& voucher) {
  return voucher ? std::optional(voucher->grant) : std::nullopt;
}

PageTickets::Payer payer(bool other_document, std::string origin = "",
                         std::optional<Clock::time_point> asked = std::nullopt) {
  PageTickets::Payer made;
  made.other_document = other_document;
  made.origin = std::move(origin);
  made.asked = asked;
  return made;
}

TEST(PageTickets, AWordHoldsFromItsBeginningToItsEndForItsActionOnly) {
  PageTickets tickets;
  EXPECT_EQ(tickets.current(Action::Open, kStart), std::nullopt);
  EXPECT_TRUE(tickets.begin(1, Action::Open, Grant::Person, kStart, kStart));
  EXPECT_EQ(grant_of(tickets.current(Action::Open, kStart)), Grant::Person);
  EXPECT_EQ(tickets.current(Action::Print, kStart), std::nullopt);
  // A word inside another's (a listener of the page asking on the way).
  EXPECT_TRUE(tickets.begin(2, Action::Open, Grant::Own, kStart, kStart));
  EXPECT_EQ(grant_of(tickets.current(Action::Open, kStart)), Grant::Own);
  tickets.end(2);
  EXPECT_EQ(grant_of(tickets.current(Action::Open, kStart)), Grant::Person);
  // An end of a word that does not stand (again, or never begun) takes
  // nothing away from the others.
  tickets.end(2);
  tickets.end(7);
  EXPECT_EQ(grant_of(tickets.current(Action::Open, kStart)), Grant::Person);
  tickets.end(1);
  EXPECT_EQ(tickets.current(Action::Open, kStart), std::nullopt);
}

TEST(PageTickets, TheRequestAWordVouchesForUsesItUp) {
  PageTickets tickets;
  EXPECT_TRUE(tickets.begin(1, Action::Open, Grant::Person, kStart, kStart));
  EXPECT_TRUE(tickets.begin(2, Action::Open, Grant::Own, kStart, kStart));
  tickets.use(Action::Open, kStart);
  // The inner word went with its request; the outer one still stands.
  EXPECT_EQ(grant_of(tickets.current(Action::Open, kStart)), Grant::Person);
  tickets.use(Action::Open, kStart);
  EXPECT_EQ(tickets.current(Action::Open, kStart), std::nullopt);
  tickets.end(1);
  tickets.end(2);
  EXPECT_EQ(tickets.current(Action::Open, kStart), std::nullopt);
}

// A guard that gave up on its word (the view answered after the guard's
// wait, or the view never got its end) leaves nothing standing.
TEST(PageTickets, AWordStandsNoLongerThanItsGuardWaits) {
  struct Case {
    const char* what;
    Clock::duration sent_before;  // how long before the view took it
    Clock::duration asked_after;  // how long after it was taken a request comes
    bool taken;
    bool stands;
  };
  const Case cases[] = {
      {"fresh", 0s, 0s, true, true},
      {"taken late, asked at once", PageTickets::kWordLasts, 0s, true, true},
      {"sent longer ago than the guard waits", PageTickets::kWordLasts + 1ms, 0s, false, false},
      {"from the future", -1ms, 1ms, false, false},
      {"its end lost", 0s, PageTickets::kWordLasts + 1ms, true, false},
      {"taken late, its end lost", 2s, 1s + 1ms, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageTickets tickets;
    EXPECT_EQ(tickets.begin(1, Action::Print, Grant::Own, kStart - c.sent_before, kStart), c.taken);
    const auto asked = kStart + c.asked_after;
    EXPECT_EQ(tickets.current(Action::Print, asked).has_value(), c.stands);
  }
}

TEST(PageTickets, TooManyWordsAreRefused) {
  PageTickets tickets;
  for (std::uint32_t i = 0; i < PageTickets::kMostWords; ++i) {
    EXPECT_TRUE(tickets.begin(i + 1, Action::Print, Grant::Own, kStart, kStart));
  }
  EXPECT_FALSE(tickets.begin(100, Action::Print, Grant::Person, kStart, kStart));
  EXPECT_EQ(grant_of(tickets.current(Action::Print, kStart)), Grant::Own);
  // Old words make room as they go stale.
  const auto later = kStart + PageTickets::kWordLasts + 1ms;
  EXPECT_TRUE(tickets.begin(101, Action::Print, Grant::Person, later, later));
  EXPECT_EQ(grant_of(tickets.current(Action::Print, later)), Grant::Person);
}

TEST(PageTickets, ALinksWordStandsForTheOneNewWindowItAsksFor) {
  const std::string receipt = "https://127.0.0.1/fis?no=42";
  const auto taken = [](PageTickets& tickets, const std::string& address,
                        Clock::time_point now = kStart) {
    return grant_of(tickets.take_window(address, "", now));
  };
  PageTickets tickets;
  // No word: WebKit's own request, or a link no guard saw.
  tickets.new_window_asked(receipt, "", kStart);
  EXPECT_EQ(taken(tickets, receipt), std::nullopt);
  // A word for what is asked during it (window.open) names no window.
  EXPECT_TRUE(tickets.begin(1, Action::Open, Grant::Person, kStart, kStart, kSiteA));
  EXPECT_TRUE(tickets.begin(2, Action::Open, Grant::Own, kStart, kStart, kSiteB));
  tickets.new_window_asked(receipt, "", kStart);
  EXPECT_EQ(taken(tickets, receipt), std::nullopt);
  tickets.end(1);
  tickets.end(2);

  EXPECT_TRUE(tickets.begin(4, Action::Open, Grant::Own, kStart, kStart, kSiteB, receipt));
  // The link's word is not for a window the page asks for by script.
  EXPECT_EQ(tickets.current(Action::Open, kStart), std::nullopt);
  // Another window asked for while it stands (another origin's link) gets
  // nothing, and leaves the word to the link's own.
  tickets.new_window_asked("https://localhost/baska", "", kStart);
  EXPECT_EQ(taken(tickets, "https://localhost/baska"), std::nullopt);
  tickets.new_window_asked(receipt + "#alt", "", kStart);
  // The word went to that window: a second request for it gets nothing.
  tickets.new_window_asked(receipt, "", kStart);
  EXPECT_EQ(taken(tickets, receipt + "#alt", kStart + 1s), Grant::Own);
  EXPECT_EQ(taken(tickets, receipt, kStart + 1s), std::nullopt);

  // A window WebKit never made leaves nothing for long.
  EXPECT_TRUE(tickets.begin(5, Action::Open, Grant::Own, kStart, kStart, kSiteB, receipt));
  tickets.new_window_asked(receipt, "", kStart);
  EXPECT_EQ(taken(tickets, receipt, kStart + PageTickets::kWordLasts + 1ms), std::nullopt);

  // Another origin's link names its window the same way.
  EXPECT_TRUE(tickets.begin(6, Action::Open, Grant::Person, kStart, kStart, kSiteA, receipt));
  tickets.new_window_asked(receipt, "", kStart);
  const std::optional<PageTickets::Voucher> voucher = tickets.take_window(receipt, "", kStart);
  ASSERT_TRUE(voucher.has_value());
  EXPECT_EQ(voucher->grant, Grant::Person);
  EXPECT_EQ(voucher->origin, kSiteA);
}

// A request's referrer names the document that sent it: no other
// document's word stands for it.
TEST(PageTickets, AWindowsWordIsNotSpentOnARequestThatNamesAnotherOrigin) {
  const std::string receipt = "https://127.0.0.1/fis";
  const struct {
    const char* what;
    std::string named;     // the referrer's origin, when WebKit asks
    std::string taken_by;  // ... and when the window is made
    bool vouched;
  } rows[] = {
      {"no referrer", "", "", true},
      {"the word's own origin", kSiteA, kSiteA, true},
      {"another origin", kSiteB, kSiteB, false},
      {"another origin when the window is made", "", kSiteB, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const Grant grant : {Grant::Own, Grant::Person}) {
      PageTickets tickets;
      ASSERT_TRUE(tickets.begin(1, Action::Open, grant, kStart, kStart, kSiteA, receipt));
      tickets.new_window_asked(receipt, row.named, kStart);
      EXPECT_EQ(grant_of(tickets.take_window(receipt, row.taken_by, kStart)),
                row.vouched ? std::optional(grant) : std::nullopt);
    }
  }
  // A request that names another origin leaves the word to its own window.
  PageTickets tickets;
  ASSERT_TRUE(tickets.begin(1, Action::Open, Grant::Own, kStart, kStart, kSiteA, receipt + "?"));
  tickets.new_window_asked(receipt + "?no=1", kSiteB, kStart);
  tickets.new_window_asked(receipt + "?no=2", kSiteA, kStart);
  EXPECT_EQ(grant_of(tickets.take_window(receipt + "?no=2", kSiteA, kStart)), Grant::Own);
}

TEST(PageTickets, AFormsWordNamesItsWindowUpToTheQueryWhenItsDataBecomesTheQuery) {
  const struct {
    const char* named;
    const char* requested;
    bool same;
  } rows[] = {
      {"https://127.0.0.1/fis", "https://127.0.0.1/fis", true},
      {"https://127.0.0.1/fis", "https://127.0.0.1/fis#ust", true},
      {"https://127.0.0.1/fis", "https://127.0.0.1/fis?no=1", false},
      {"https://127.0.0.1/fis", "https://127.0.0.1/fi", false},
      {"https://127.0.0.1/fis?x=1", "https://127.0.0.1/fis?x=2", false},
      // A form sent with GET.
      {"https://127.0.0.1/fis?", "https://127.0.0.1/fis?no=1&ad=a", true},
      {"https://127.0.0.1/fis?", "https://127.0.0.1/fis", true},
      {"https://127.0.0.1/fis?", "https://127.0.0.1/fis2?no=1", false},
      {"https://127.0.0.1/fis?", "https://localhost/fis?no=1", false},
  };
  for (const auto& row : rows) {
    PageTickets tickets;
    ASSERT_TRUE(tickets.begin(1, Action::Open, Grant::Own, kStart, kStart, kSiteA, row.named));
    tickets.new_window_asked(row.requested, kSiteA, kStart);
    EXPECT_EQ(tickets.take_window(row.requested, kSiteA, kStart).has_value(), row.same)
        << row.named << " " << row.requested;
  }
}

// WebKit holds a print asked for while the frame's load ends, and asks for
// it after the guard's word has ended.
TEST(PageTickets, AnUnusedOwnPrintWordStandsForWebKitsHeldPrintUntilItsBound) {
  PageTickets tickets;
  EXPECT_TRUE(tickets.begin(1, Action::Print, Grant::Own, kStart, kStart));
  tickets.end(1);
  EXPECT_EQ(grant_of(tickets.current(Action::Print, kStart + 1s)), Grant::Own);
  tickets.use(Action::Print, kStart + 1s);
  EXPECT_EQ(tickets.current(Action::Print, kStart + 1s), std::nullopt);
  // Unused: gone at its bound.
  EXPECT_TRUE(tickets.begin(2, Action::Print, Grant::Own, kStart, kStart));
  tickets.end(2);
  EXPECT_EQ(tickets.current(Action::Print, kStart + PageTickets::kWordLasts + 1ms), std::nullopt);
  // Another origin's print word and any window word end with their end.
  PageTickets others;
  EXPECT_TRUE(others.begin(3, Action::Print, Grant::Person, kStart, kStart));
  EXPECT_TRUE(others.begin(4, Action::Open, Grant::Own, kStart, kStart));
  others.end(3);
  others.end(4);
  EXPECT_EQ(others.current(Action::Print, kStart), std::nullopt);
  EXPECT_EQ(others.current(Action::Open, kStart), std::nullopt);
}

TEST(PageTickets, APersonsActPaysForOnePrintOneWindowAndOneAddress) {
  PageTickets tickets;
  EXPECT_FALSE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart));
  tickets.person_acted(kStart);
  for (const Action action : {Action::Print, Action::Open, Action::HandOut}) {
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

TEST(PageTickets, AnActPaysForAnotherOriginsWindowOnlyWhenThatDocumentReportedIt) {
  const PageTickets::Payer elsewhere = payer(true);
  PageTickets tickets;
  // A report with no act on the view before it is no act.
  tickets.acted_in_other_document(kSiteA, kStart, kStart);
  tickets.person_acted(kStart + 1s);
  EXPECT_FALSE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart + 1s, elsewhere));
  EXPECT_TRUE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart + 1s));
  // A report sent before the act came is an older act's, even when it
  // arrives after it.
  tickets.acted_in_other_document(kSiteA, kStart + 1s - 1ms, kStart + 1s + 10ms);
  EXPECT_FALSE(tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart + 2s, elsewhere));
  // A report sent after the act came is that act's, however late it
  // arrives on a loaded machine.
  tickets.person_acted(kStart + 10s);
  tickets.acted_in_other_document(kSiteA, kStart + 10s + 50ms, kStart + 13s);
  EXPECT_TRUE(tickets.act_unused(Action::HandOut, PageTickets::kActLasts, kStart + 13s, elsewhere));
  // One that claims to come from later than now is refused.
  tickets.person_acted(kStart + 20s);
  tickets.acted_in_other_document(kSiteA, kStart + 21s, kStart + 20s + 10ms);
  EXPECT_FALSE(
      tickets.act_unused(Action::Open, PageTickets::kActLasts, kStart + 20s + 20ms, elsewhere));
  // The next act, on the program's own document, starts unreported.
  tickets.person_acted(kStart + 30s);
  EXPECT_FALSE(
      tickets.act_unused(Action::HandOut, PageTickets::kActLasts, kStart + 30s, elsewhere));
}

TEST(PageTickets, AnActInOneSitesDocumentPaysForThatSiteAlone) {
  PageTickets tickets;
  tickets.person_acted(kStart);
  tickets.acted_in_other_document(kSiteA, kStart + 10ms, kStart + 20ms);
  // The act reached one document: a second report of it is not believed.
  tickets.acted_in_other_document(kSiteB, kStart + 15ms, kStart + 30ms);
  const struct {
    const char* asker;
    std::string origin;
    bool pays;
  } rows[] = {
      {"the site it happened in", kSiteA, true},
      {"another site", kSiteB, false},
      {"a request that names no site", "", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tickets.act_unused(Action::HandOut, PageTickets::kActLasts, kStart + 1s,
                                 payer(true, row.origin)),
              row.pays)
        << row.asker;
  }
}

TEST(PageTickets, AnActPaysOnlyForWhatIsAskedForAfterIt) {
  PageTickets tickets;
  tickets.person_acted(kStart + 1s);
  const auto asked_at = [&](PageTickets::Clock::time_point asked) {
    return tickets.act_unused(Action::HandOut, PageTickets::kActLasts, kStart + 2s,
                              payer(false, "", asked));
  };
  EXPECT_FALSE(asked_at(kStart + 1s - 1ms));  // a navigation asked for before the press
  EXPECT_TRUE(asked_at(kStart + 1s));
  EXPECT_TRUE(asked_at(kStart + 1s + 500ms));
}

TEST(PageTickets, AGonePageLeavesNoWordButThePersonsActStays) {
  PageTickets tickets;
  EXPECT_TRUE(tickets.begin(1, Action::Print, Grant::Own, kStart, kStart));
  EXPECT_TRUE(tickets.begin(2, Action::Open, Grant::Own, kStart, kStart));
  tickets.person_acted(kStart);
  tickets.forget_page();
  EXPECT_EQ(tickets.current(Action::Print, kStart), std::nullopt);
  EXPECT_EQ(tickets.current(Action::Open, kStart), std::nullopt);
  EXPECT_TRUE(tickets.act_unused(Action::Print, PageTickets::kActLasts, kStart + 1s));
}

}  // namespace
}  // namespace telvo::shell
