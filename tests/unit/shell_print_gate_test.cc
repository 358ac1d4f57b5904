// The print gate: one dialog at a time, none for a hidden tab without a
// person, and no dialogs lined up one after another.
#include "shell/print/print_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace telvo::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PrintGate::Clock;

// Requests that a document's guard vouched for.
constexpr PrintGate::Request kPerson{.person_asked = true, .view_shown = true, .vouched = true};
constexpr PrintGate::Request kShownPage{.view_shown = true, .vouched = true};
constexpr PrintGate::Request kHiddenPage{.vouched = true};
constexpr PrintGate::Request kPersonOnHidden{.person_asked = true, .vouched = true};

TEST(PrintGate, WhoGetsTheFirstDialog) {
  struct Case {
    const char* what;
    PrintGate::Request request;
    bool allow;
  };
  for (const Case& c :
       {Case{"a person's click", kPerson, true}, Case{"the shown tab's page", kShownPage, true},
        Case{"a hidden tab's page", kHiddenPage, false},
        Case{"a person's key press on a hidden tab", kPersonOnHidden, true},
        // WebKit's own later print, or a frame no guard runs in: not even a
        // person's click lets it through.
        Case{"no document's word", {.person_asked = true, .view_shown = true}, false},
        Case{"another origin's document without a person",
             {.view_shown = true, .vouched = true, .needs_person = true},
             false},
        Case{"another origin's document on a person's act",
             {.person_asked = true, .vouched = true, .needs_person = true},
             true}}) {
    PrintGate gate;
    const auto decision = gate.decide(c.request, Clock::time_point{} + 100s);
    EXPECT_EQ(decision.allow, c.allow) << c.what;
    EXPECT_EQ(gate.dialog_open(), c.allow) << c.what;
    EXPECT_EQ(decision.warn, !c.allow) << c.what;
    EXPECT_EQ(decision.reason.empty(), c.allow) << c.what;
  }
}

TEST(PrintGate, NothingIsLinedUpBehindAnOpenOrJustClosedDialog) {
  PrintGate gate;
  const Clock::time_point t0 = Clock::time_point{} + 100s;
  ASSERT_TRUE(gate.decide(kShownPage, t0).allow);
  // While it is open nobody gets another, not even a person.
  EXPECT_FALSE(gate.decide(kShownPage, t0 + 1s).allow);
  EXPECT_FALSE(gate.decide(kPerson, t0 + 2s).allow);
  gate.dialog_closed(t0 + 10s);
  EXPECT_FALSE(gate.dialog_open());
  // Right after it closed only a person opens the next one ...
  EXPECT_FALSE(gate.decide(kShownPage, t0 + 10s).allow);
  EXPECT_FALSE(gate.decide(kShownPage, t0 + 12900ms).allow);
  EXPECT_TRUE(gate.decide(kPerson, t0 + 11s).allow);
  gate.dialog_closed(t0 + 20s);
  // ... and the page again once the window has been quiet.
  EXPECT_TRUE(gate.decide(kShownPage, t0 + 20s + PrintGate::kQuietAfterDialog).allow);
}

TEST(PrintGate, ABurstOfRefusalsWarnsOnce) {
  PrintGate gate;
  Clock::time_point now = Clock::time_point{} + 100s;
  std::vector<bool> warned;
  // A page asking every 50 ms for ten seconds from a hidden tab.
  for (int i = 0; i < 200; ++i, now += 50ms) warned.push_back(gate.decide(kHiddenPage, now).warn);
  EXPECT_TRUE(warned.front());
  EXPECT_EQ(std::count(warned.begin(), warned.end(), true), 1);
  // After a quiet spell the next refusal is a new burst.
  EXPECT_TRUE(gate.decide(kHiddenPage, now + PrintGate::kBurstGap).warn);
  EXPECT_FALSE(gate.decide(kHiddenPage, now + PrintGate::kBurstGap + 1s).warn);
  // An allowed dialog ends a burst too.
  ASSERT_TRUE(gate.decide(kPerson, now + 5s).allow);
  const auto refused = gate.decide(kPerson, now + 5s + 10ms);
  EXPECT_FALSE(refused.allow);
  EXPECT_TRUE(refused.warn);
  EXPECT_EQ(refused.reason, "yazdırma penceresi zaten açık");
}

}  // namespace
}  // namespace telvo::shell
