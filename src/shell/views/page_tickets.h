// The view's side of what its page asks for in a person's name or the
// program's: print dialogs and new windows. The guards of the page's
// documents (shell/web_process/document_guard.h) vouch for a request just
// before it reaches the view and end their word just after; WebKit's own
// later requests, and realms no guard runs in (frames that run no script),
// come without a word. The person's acts are the clicks and key presses that
// reach the view: each pays for at most one print dialog and one new window
// that no document of the program's own asked for.
//
// Pure logic: shell/views/webview.cc feeds it the messages, the acts and the
// clock, and asks it when WebKit asks the view.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvo::shell {

class PageTickets {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Action : std::uint8_t { Print, Open };
  // Who asks: a document of the program's own, or another document during
  // its own window's activation (a person's act in it).
  enum class Grant : std::uint8_t { Own, Person };

  // A person's act pays for a print or a window this long: as long as the
  // activation it gives the document it reaches.
  static constexpr std::chrono::seconds kActLasts{5};
  // A click on a link of the program's own documents vouches for its
  // address this long (WebKit asks about the new window first).
  static constexpr std::chrono::seconds kLinkLasts{5};
  // At most this many words stand at once; more are dropped.
  static constexpr std::size_t kMostWords = 64;

  // A guard vouches, until end(), for the `action` the page asks for now.
  void begin(Action action, Grant grant);
  void end(Action action);
  // What a request for `action` that the view gets now was vouched for as;
  // none when no guard vouched for it.
  std::optional<Grant> current(Action action) const;

  // A link of the program's own documents for a new window at `address`
  // was clicked.
  void own_link(std::string address, Clock::time_point now);
  // Whether a new window for `address` is that link's; its word is used up.
  bool take_own_link(const std::string& address, Clock::time_point now);

  // A person's click or key press reached the view.
  void person_acted(Clock::time_point now);
  // Whether the latest act came within `within` and has not paid for
  // `action` yet.
  bool act_unused(Action action, Clock::duration within, Clock::time_point now) const;
  // The latest act has paid for `action`.
  void use_act(Action action);

  // The page is gone (another one came, or its web process ended): nothing
  // its guards said stands. The person's acts stay.
  void forget_page();

 private:
  std::vector<Grant>& words(Action action) { return action == Action::Print ? print_ : open_; }
  const std::vector<Grant>& words(Action action) const {
    return action == Action::Print ? print_ : open_;
  }

  std::vector<Grant> print_;
  std::vector<Grant> open_;
  // Words begun past kMostWords, ended before the kept ones.
  std::size_t dropped_print_ = 0;
  std::size_t dropped_open_ = 0;
  std::deque<std::pair<std::string, Clock::time_point>> links_;
  std::optional<Clock::time_point> act_;
  bool act_printed_ = false;
  bool act_opened_ = false;
};

}  // namespace telvo::shell
