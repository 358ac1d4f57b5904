/*
 * Keeps the guards' standing words for one view and the person's latest act, and answers the
 * view's questions from them. begin stores a word after drop_stale prunes expired ones; current
 * and use find and spend the newest word for an action that names no address. new_window_asked
 * moves a word that names an address into windows_, where take_window later spends it when the
 * window is made. person_acted resets the act, acted_in_other_document ties it to one origin,
 * act_unused checks it and use_act spends it. forget_page clears words and windows but keeps the
 * act.
 */
#include "shell/views/page_tickets.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace telvo::shell {
namespace {

// Whether a link's or form's new window at `requested` is the one a word
// naming `named` stands for: the same address but for the fragment; for a
// form sent with GET (named up to its '?'), any query.
bool names_window(std::string_view named, std::string_view requested) {
  requested = requested.substr(0, requested.find('#'));
  if (named.empty() || named.back() != '?') return requested == named;
  named.remove_suffix(1);
  return requested.substr(0, requested.find('?')) == named;
}

// Whether a request whose referrer names web origin `named` ("" for none)
// may be one a document of origin `origin` asked for: no document can have
// a referrer of another origin sent for it.
bool may_be_from(const std::string& origin, const std::string& named) {
  // An empty referrer origin rules nothing out, so any word's origin matches it.
  return named.empty() || named == origin;
}

}  // namespace

void PageTickets::drop_stale(Clock::time_point now) {
  // A window entry expires kWordLasts after WebKit asked for it, not after its word was sent.
  std::erase_if(words_, [&](const Word& word) { return !fresh(word.sent, kWordLasts, now); });
  std::erase_if(windows_, [&](const Address& a) { return !fresh(a.since, kWordLasts, now); });
}

bool PageTickets::begin(std::uint32_t word, Action action, Grant grant, Clock::time_point sent,
                        Clock::time_point now, std::string origin, std::string address) {
  drop_stale(now);
  // HandOut words are never stored, since only acts pay for addresses; fresh also refuses a sent
  // time later than now.
  if (action == Action::HandOut || !fresh(sent, kWordLasts, now)) return false;
  // The limit is checked after pruning, so only live words count toward the 64.
  if (words_.size() >= kMostWords) return false;
  // Only Open words may name an address; those are kept for new_window_asked alone.
  if (!address.empty() && action != Action::Open) return false;
  words_.push_back(Word{word, action, Voucher{grant, std::move(origin)}, sent, std::move(address)});
  return true;
}

void PageTickets::end(std::uint32_t word) {
  std::erase_if(words_, [&](const Word& kept) {
    // An own print word outlives end and stays until it expires, so a print WebKit holds back can
    // still find it; every word with this id that is not one is removed.
    return kept.id == word && !(kept.action == Action::Print && kept.voucher.grant == Grant::Own);
  });
}

std::optional<PageTickets::Voucher> PageTickets::current(Action action,
                                                         Clock::time_point now) const {
  // The search runs from the newest word; words that name an address are skipped here.
  for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
    if (it->action == action && it->address.empty() && fresh(it->sent, kWordLasts, now)) {
      return it->voucher;
    }
  }
  return std::nullopt;
}

void PageTickets::use(Action action, Clock::time_point now) {
  for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
    if (it->action == action && it->address.empty() && fresh(it->sent, kWordLasts, now)) {
      // std::next(it).base() is the forward iterator to the element `it` refers to.
      words_.erase(std::next(it).base());
      return;
    }
  }
}

void PageTickets::new_window_asked(std::string address, const std::string& named,
                                   Clock::time_point now) {
  drop_stale(now);
  // The newest matching word wins; its origin must equal the referrer's unless the referrer names
  // none.
  const auto word = std::find_if(words_.rbegin(), words_.rend(), [&](const Word& kept) {
    return kept.action == Action::Open && !kept.address.empty() &&
           names_window(kept.address, address) && may_be_from(kept.voucher.origin, named);
  });
  if (word == words_.rend()) return;
  Voucher voucher = std::move(word->voucher);
  words_.erase(std::next(word).base());
  // When full, the oldest window is dropped rather than the new one refused.
  if (windows_.size() >= kMostWords) windows_.pop_front();
  windows_.push_back(Address{std::move(address), std::move(voucher), now});
}

std::optional<PageTickets::Voucher> PageTickets::take_window(const std::string& address,
                                                             const std::string& named,
                                                             Clock::time_point now) {
  drop_stale(now);
  const auto found = std::find_if(windows_.begin(), windows_.end(), [&](const Address& a) {
    // The address must match exactly here, unlike names_window; the oldest matching entry is
    // taken.
    return a.address == address && may_be_from(a.voucher.origin, named);
  });
  if (found == windows_.end()) return std::nullopt;
  Voucher voucher = std::move(found->voucher);
  windows_.erase(found);
  return voucher;
}

void PageTickets::person_acted(Clock::time_point now) {
  act_ = now;
  // A new act has paid for nothing yet and no document has reported it.
  act_origin_.reset();
  act_printed_ = false;
  act_opened_ = false;
  act_handed_out_ = false;
}

void PageTickets::acted_in_other_document(std::string origin, Clock::time_point sent,
                                          Clock::time_point now) {
  // One act reaches one document: a second report of it is not believed.
  if (act_ && !act_origin_ && *act_ <= sent && fresh(sent, kActLasts, now)) {
    // A report sent before the act came or more than kActLasts ago belongs to an older act and is
    // ignored.
    act_origin_ = std::move(origin);
  }
}

bool PageTickets::act_unused(Action action, Clock::duration within, Clock::time_point now,
                             const Payer& payer) const {
  // For example, an act at t checked at t+6s with a five-second limit fails.
  if (!act_ || now - *act_ > within) return false;
  // A request asked for before the act came cannot have come of it.
  if (payer.asked && *payer.asked < *act_) return false;
  // An other-document payer needs a reported origin; an empty payer origin accepts whichever
  // origin reported.
  if (payer.other_document &&
      (!act_origin_ || (!payer.origin.empty() && *act_origin_ != payer.origin))) {
    return false;
  }
  switch (action) {
    case Action::Print:
      return !act_printed_;
    case Action::Open:
      return !act_opened_;
    case Action::HandOut:
      return !act_handed_out_;
  }
  return false;
}

bool PageTickets::act_unused(Action action, Clock::duration within, Clock::time_point now) const {
  // An empty Payer sets no origin and no asked time, so any recent unused act qualifies.
  return act_unused(action, within, now, Payer{});
}

void PageTickets::use_act(Action action) {
  switch (action) {
    case Action::Print:
      act_printed_ = true;
      break;
    case Action::Open:
      act_opened_ = true;
      break;
    case Action::HandOut:
      act_handed_out_ = true;
      break;
  }
}

void PageTickets::forget_page() {
  // The act fields are left untouched.
  words_.clear();
  windows_.clear();
}

}  // namespace telvo::shell
