#include "shell/views/page_tickets.h"

#include <algorithm>
#include <utility>

namespace telvo::shell {

void PageTickets::drop_stale(Clock::time_point now) {
  std::erase_if(words_, [&](const Word& word) { return !fresh(word.sent, kWordLasts, now); });
  std::erase_if(windows_, [&](const Address& a) { return !fresh(a.since, kWordLasts, now); });
}

bool PageTickets::begin(std::uint32_t word, Action action, Grant grant, Clock::time_point sent,
                        Clock::time_point now) {
  drop_stale(now);
  if (action == Action::HandOut || !fresh(sent, kWordLasts, now)) return false;
  if (words_.size() >= kMostWords) return false;
  words_.push_back(Word{word, action, grant, sent});
  return true;
}

void PageTickets::end(std::uint32_t word) {
  std::erase_if(words_, [&](const Word& kept) {
    return kept.id == word && !(kept.action == Action::Print && kept.grant == Grant::Own);
  });
}

std::optional<PageTickets::Grant> PageTickets::current(Action action, Clock::time_point now) const {
  for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
    if (it->action == action && fresh(it->sent, kWordLasts, now)) return it->grant;
  }
  return std::nullopt;
}

void PageTickets::use(Action action, Clock::time_point now) {
  for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
    if (it->action == action && fresh(it->sent, kWordLasts, now)) {
      words_.erase(std::next(it).base());
      return;
    }
  }
}

void PageTickets::new_window_asked(std::string address, Clock::time_point now) {
  drop_stale(now);
  if (current(Action::Open, now) != Grant::Own) return;
  use(Action::Open, now);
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
  // One act reaches one document; a second report would be a page's own.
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
