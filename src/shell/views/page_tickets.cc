#include "shell/views/page_tickets.h"

#include <algorithm>

namespace telvo::shell {

void PageTickets::begin(Action action, Grant grant) {
  std::vector<Grant>& kept = words(action);
  if (kept.size() >= kMostWords) {
    ++(action == Action::Print ? dropped_print_ : dropped_open_);
    return;
  }
  kept.push_back(grant);
}

void PageTickets::end(Action action) {
  std::size_t& dropped = action == Action::Print ? dropped_print_ : dropped_open_;
  if (dropped > 0) {
    --dropped;
    return;
  }
  std::vector<Grant>& kept = words(action);
  if (!kept.empty()) kept.pop_back();
}

std::optional<PageTickets::Grant> PageTickets::current(Action action) const {
  const std::vector<Grant>& kept = words(action);
  if (kept.empty()) return std::nullopt;
  return kept.back();
}

void PageTickets::own_link(std::string address, Clock::time_point now) {
  std::erase_if(links_, [&](const auto& link) { return now - link.second > kLinkLasts; });
  if (links_.size() >= kMostWords) links_.pop_front();
  links_.emplace_back(std::move(address), now);
}

bool PageTickets::take_own_link(const std::string& address, Clock::time_point now) {
  const auto found = std::find_if(links_.begin(), links_.end(), [&](const auto& link) {
    return link.first == address && now - link.second <= kLinkLasts;
  });
  if (found == links_.end()) return false;
  links_.erase(found);
  return true;
}

void PageTickets::person_acted(Clock::time_point now) {
  act_ = now;
  act_printed_ = false;
  act_opened_ = false;
}

bool PageTickets::act_unused(Action action, Clock::duration within, Clock::time_point now) const {
  if (!act_ || now - *act_ > within) return false;
  return action == Action::Print ? !act_printed_ : !act_opened_;
}

void PageTickets::use_act(Action action) {
  (action == Action::Print ? act_printed_ : act_opened_) = true;
}

void PageTickets::forget_page() {
  print_.clear();
  open_.clear();
  dropped_print_ = 0;
  dropped_open_ = 0;
  links_.clear();
}

}  // namespace telvo::shell
