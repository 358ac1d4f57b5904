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

}  // namespace

void PageTickets::drop_stale(Clock::time_point now) {
  std::erase_if(words_, [&](const Word& word) { return !fresh(word.sent, kWordLasts, now); });
  std::erase_if(windows_, [&](const Address& a) { return !fresh(a.since, kWordLasts, now); });
}

bool PageTickets::begin(std::uint32_t word, Action action, Grant grant, Clock::time_point sent,
                        Clock::time_point now, std::string address) {
  drop_stale(now);
  if (action == Action::HandOut || !fresh(sent, kWordLasts, now)) return false;
  if (words_.size() >= kMostWords) return false;
  if (!address.empty() && (action != Action::Open || grant != Grant::Own)) return false;
  words_.push_back(Word{word, action, grant, sent, std::move(address)});
  return true;
}

void PageTickets::end(std::uint32_t word) {
  std::erase_if(words_, [&](const Word& kept) {
    return kept.id == word && !(kept.action == Action::Print && kept.grant == Grant::Own);
  });
}

std::optional<PageTickets::Grant> PageTickets::current(Action action, Clock::time_point now) const {
  for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
    if (it->action == action && it->address.empty() && fresh(it->sent, kWordLasts, now)) {
      return it->grant;
    }
  }
  return std::nullopt;
}

void PageTickets::use(Action action, Clock::time_point now) {
  for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
    if (it->action == action && it->address.empty() && fresh(it->sent, kWordLasts, now)) {
      words_.erase(std::next(it).base());
      return;
    }
  }
}

void PageTickets::new_window_asked(std::string address, Clock::time_point now) {
  drop_stale(now);
  const auto word = std::find_if(words_.rbegin(), words_.rend(), [&](const Word& kept) {
    return kept.action == Action::Open && !kept.address.empty() &&
           names_window(kept.address, address);
  });
  if (word == words_.rend()) return;
  words_.erase(std::next(word).base());
  if (windows_.size() >= kMostWords) windows_.pop_front();
  windows_.push_back(Address{std::move(address), now});
}

bool PageTickets::take_own_window(const std::string& address, Clock::time_point now) {
  drop_stale(now);
  const auto found = std::find_if(windows_.begin(), windows_.end(),
                                  [&](const Address& a) { return a.address == address; });
  if (found == windows_.end()) return false;
  windows_.erase(found);
  return true;
}

void PageTickets::person_acted(Clock::time_point now) {
  act_ = now;
  act_origin_.reset();
  act_printed_ = false;
  act_opened_ = false;
  act_handed_out_ = false;
}

void PageTickets::acted_in_other_document(std::string origin, Clock::time_point sent,
                                          Clock::time_point now) {
  // One act reaches one document: a second report of it is not believed.
  if (act_ && !act_origin_ && *act_ <= sent && fresh(sent, kActLasts, now)) {
    act_origin_ = std::move(origin);
  }
}

bool PageTickets::act_unused(Action action, Clock::duration within, Clock::time_point now,
                             const Payer& payer) const {
  if (!act_ || now - *act_ > within) return false;
  if (payer.asked && *payer.asked < *act_) return false;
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
  words_.clear();
  windows_.clear();
}

}  // namespace telvo::shell
