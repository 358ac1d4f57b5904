// Which print requests of the web views open a print dialog. GTK's print
// dialog is modal: while it is open the window takes no input and the page
// that asked waits. So a page gets at most one dialog at a time, never one
// for a tab that is not shown unless a person asked, and cannot line dialogs
// up one after the other: a request while a dialog is open is dropped, and
// so is one that no person asked for within a few seconds of the last dialog
// closing.
//
// Only requests that a document's guard vouched for count at all
// (shell/views/page_tickets.h): WebKit's own later prints (a print() it
// held while the document loaded) and frames that run no script never open
// a dialog. The program's own documents (the CRM's, in any tab and in
// frames of its own pages) ask as they like and are judged here; documents
// of other origins, and the program's own in a tab that such a document
// opened, print only on a person's act in the view, one dialog for each.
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
    // The guard of the document that asks vouched for the request.
    bool vouched = false;
    // The document prints only when a person asked (person_asked).
    bool needs_person = false;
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
