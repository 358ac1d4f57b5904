/*
 * Applies the gate's rules to each print request in order: vouching, an open dialog, a person's
 * act, and for unasked requests a shown view and the quiet period; refuse logs only a burst's
 * first refusal.
 */
#include "shell/print/print_gate.h"

namespace telvo::shell {

PrintGate::Decision PrintGate::decide(const Request& request, Clock::time_point now) {
  if (!request.vouched) return refuse("belge onayı yok", now);
  if (dialog_open_) return refuse("yazdırma penceresi zaten açık", now);
  if (request.needs_person && !request.person_asked) return refuse("kullanıcı istemedi", now);
  if (!request.person_asked) {
    if (!request.view_shown) return refuse("görünmeyen sekme", now);
    // Example: a dialog closed at 10 s refuses an unasked request at 12 s, but allows one at 13 s.
    if (last_closed_ && now - *last_closed_ < kQuietAfterDialog) {
      return refuse("son yazdırma penceresinin hemen ardından", now);
    }
  }
  dialog_open_ = true;
  last_refused_.reset();
  return Decision{true, {}, false};
}

void PrintGate::dialog_closed(Clock::time_point now) {
  dialog_open_ = false;
  last_closed_ = now;
}

PrintGate::Decision PrintGate::refuse(std::string_view reason, Clock::time_point now) {
  const bool warn = !last_refused_ || now - *last_refused_ >= kBurstGap;
  last_refused_ = now;
  return Decision{false, reason, warn};
}

}  // namespace telvo::shell
