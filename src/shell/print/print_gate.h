// Which print requests of the web views open a print dialog. GTK's print
// dialog is modal: while it is open the window takes no input and the page
// that asked waits. So a page gets at most one dialog at a time, never one
// for a tab that is not shown unless a person asked, and cannot line dialogs
// up one after the other: a request while a dialog is open is dropped, and
// so is one that no person asked for within a few seconds of the last dialog
// closing. The program's own documents (the CRM's, in any tab and in frames
// of its own pages) ask as they like and are judged here; documents of other
// origins ask only with a person's click or key press in them (the
// web-process extension holds back the others before they reach the shell,
// shell/web_process/frame_print_guard.h).
//
// Pure logic: the shell's GTK side (shell/print/print_guard.h) feeds it the clock.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace telvo::shell {

class PrintGate {
 public:
  using Clock = std::chrono::steady_clock;

  // A dialog closed without a person's new input keeps pages from the next
  // one for this long.
  static constexpr std::chrono::seconds kQuietAfterDialog{3};
  // Refusals closer together than this are one burst, logged once.
  static constexpr std::chrono::seconds kBurstGap{3};

  struct Request {
    // A person's click or key press reached the view just before, and has
    // not yet opened a dialog.
    bool person_asked = false;
    // The view is the one shown in the window (the active tab).
    bool view_shown = false;
  };

  struct Decision {
    bool allow = false;
    // Why it was refused, as the log says it; empty when allowed.
    std::string_view reason;
    // The first refusal of a burst: log it.
    bool warn = false;
  };

  // Decides one request; an allowed one counts as an open dialog until
  // dialog_closed().
  Decision decide(const Request& request, Clock::time_point now);

  // The dialog that decide() allowed has closed (printed or cancelled).
  void dialog_closed(Clock::time_point now);

  bool dialog_open() const { return dialog_open_; }

 private:
  Decision refuse(std::string_view reason, Clock::time_point now);

  bool dialog_open_ = false;
  std::optional<Clock::time_point> last_closed_;
  std::optional<Clock::time_point> last_refused_;
};

}  // namespace telvo::shell
