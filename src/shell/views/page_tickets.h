// The view's side of what its page asks for in a person's name or the
// program's: print dialogs, new windows and addresses handed to the desktop.
// The guards of the page's documents (shell/web_process/document_guard.h)
// vouch for a request just before it reaches the view; each word stands for
// the one request it vouches for, which uses it up, and for a few seconds at
// most from when its guard sent it, whatever becomes of its end. WebKit's
// own later requests, and realms no guard runs in (frames that run no
// script), come without a word. The person's acts are the clicks and key
// presses that reach the view (a key held down is one); the guard of a
// document of another origin reports those that happen in its document,
// and the view knows which origin that document is of. Each act pays for at
// most one print dialog, one new window and one address for the desktop's
// browser that no document of the program's own asked for, asked for after
// it came; windows and addresses only when it happened in a document of
// another origin, and of the origin that asks, where the request or its
// word names it.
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
#include <vector>

namespace telvo::shell {

class PageTickets {
 public:
  using Clock = std::chrono::steady_clock;

  // What a word or an act pays for. Words vouch for prints and new windows;
  // an act pays for each of the three.
  enum class Action : std::uint8_t { Print, Open, HandOut };
  // Who asks: a document of the program's own, or another document during
  // its own window's activation (a person's act in it).
  enum class Grant : std::uint8_t { Own, Person };

  // A person's act pays for a print or a window this long: as long as the
  // activation it gives the document it reaches.
  static constexpr std::chrono::seconds kActLasts{5};
  // A guard waits this long for the view's answer to its word, and a word
  // stands at most this long from when it was sent: one that comes later was
  // given up by its guard, and one its end never reached ends by itself.
  static constexpr std::chrono::seconds kWordLasts{3};
  // At most this many words stand at once; more are refused.
  static constexpr std::size_t kMostWords = 64;

  // Who vouched for a request: the grant of the word, and the web origin of
  // the document whose guard gave it ("" when it has none, and for a print).
  struct Voucher {
    Grant grant;
    std::string origin;
  };

  // What an act must have been to pay for a request.
  struct Payer {
    // One that a document of another origin reported ...
    bool other_document = false;
    // ... of this origin (a web origin text; "" for any).
    std::string origin;
    // When the request was asked for, where the view knows it: an act that
    // came later cannot have asked for it.
    std::optional<Clock::time_point> asked;
  };

  // A guard vouches for the `action` the page asks for next, with word
  // `word`, sent at `sent` (on this machine's steady clock), for its
  // document of web origin `origin`; a word for a link's or form's new
  // window names the `address` it asks for it at (protocol.h, kTicketOpen).
  // False: the word is refused (too old, from the future, or one too many).
  bool begin(std::uint32_t word, Action action, Grant grant, Clock::time_point sent,
             Clock::time_point now, std::string origin = {}, std::string address = {});
  // The guard is done with the word, if it still stands. A print word of
  // the program's own that no request used stands on, to its bound: WebKit
  // holds a print asked for while the frame's load is ending and asks for
  // it once the load has ended.
  void end(std::uint32_t word);
  // Who vouched for a request for `action` that the view gets now: the
  // latest standing word, of those that name no address; none when no
  // guard vouched for it.
  std::optional<Voucher> current(Action action, Clock::time_point now) const;
  // The request the current word vouched for has come: the word is used up.
  void use(Action action, Clock::time_point now);

  // WebKit asks whether a link or form may open a new window at `address`
  // (it asks before the window is made), in a request whose referrer names
  // web origin `named` ("" for none): a standing word that names that
  // address, of a document of that origin (of any, when it names none), is
  // used up for that window alone.
  void new_window_asked(std::string address, const std::string& named, Clock::time_point now);
  // Who vouched for the new window for `address`, when it is one asked for
  // above in a request that names the same; used up.
  std::optional<Voucher> take_window(const std::string& address, const std::string& named,
                                     Clock::time_point now);

  // A person's click or key press reached the view.
  void person_acted(Clock::time_point now);
  // The guard of a document of another origin, of web origin `origin` ("" when
  // it has none), saw a person's act in it and said so at `sent`. The act
  // reaches the view before it reaches any document, so a report sent before
  // the latest act came is an older act's, however long it took to arrive.
  void acted_in_other_document(std::string origin, Clock::time_point sent, Clock::time_point now);
  // Whether the latest act came within `within`, has not paid for `action`
  // yet and is what `payer` asks of it.
  bool act_unused(Action action, Clock::duration within, Clock::time_point now,
                  const Payer& payer) const;
  // The same, for an act anywhere on the view.
  bool act_unused(Action action, Clock::duration within, Clock::time_point now) const;
  // The latest act has paid for `action`.
  void use_act(Action action);

  // The page is gone (another one came, or its web process ended): nothing
  // its guards said stands. The person's acts stay.
  void forget_page();

 private:
  struct Word {
    std::uint32_t id;
    Action action;
    Voucher voucher;
    Clock::time_point sent;
    std::string address;
  };
  struct Address {
    std::string address;
    Voucher voucher;
    Clock::time_point since;
  };

  static bool fresh(Clock::time_point sent, Clock::duration lasts, Clock::time_point now) {
    return sent <= now && now - sent <= lasts;
  }
  void drop_stale(Clock::time_point now);

  std::vector<Word> words_;
  std::deque<Address> windows_;
  std::optional<Clock::time_point> act_;
  // The origin of the document of another origin that reported the latest
  // act, once one has.
  std::optional<std::string> act_origin_;
  bool act_printed_ = false;
  bool act_opened_ = false;
  bool act_handed_out_ = false;
};

}  // namespace telvo::shell
