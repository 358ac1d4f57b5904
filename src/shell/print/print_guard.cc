#include "shell/print/print_guard.h"

#include <optional>
#include <string>

#include "log/log.h"
#include "shell/print/print_gate.h"
#include "shell/views/page_tickets.h"
#include "shell/views/webview.h"

namespace telvo::shell {
namespace {

using Clock = PrintGate::Clock;
using Action = PageTickets::Action;

// A person's click or key press counts as asking the program's own document
// for a print for this long; any other document has the act's whole length.
constexpr std::chrono::seconds kPersonInputFresh{1};

// All views share one gate: one print dialog at a time in the program.
PrintGate& gate() {
  static PrintGate* shared = new PrintGate;
  return *shared;
}

// WebKit lets the operation go when its dialog has closed and what was
// printed has been handed on.
void on_print_operation_gone(gpointer, GObject*) { gate().dialog_closed(Clock::now()); }

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  PageTickets* tickets = webview_tickets(view);
  const Clock::time_point now = Clock::now();
  const std::optional<PageTickets::Voucher> word =
      tickets ? tickets->current(Action::Print, now) : std::nullopt;
  // The request uses its word up, whatever it is answered.
  if (word) tickets->use(Action::Print, now);
  PrintGate::Request request;
  request.vouched = word.has_value();
  request.needs_person =
      !word || word->grant != PageTickets::Grant::Own || webview_opened_by_other(view);
  const Clock::duration fresh =
      request.needs_person ? Clock::duration(PageTickets::kActLasts) : kPersonInputFresh;
  request.person_asked = tickets && tickets->act_unused(Action::Print, fresh, now);
  request.view_shown = gtk_widget_get_mapped(GTK_WIDGET(view));
  const PrintGate::Decision decision = gate().decide(request, now);
  const std::string label = webview_label(view).value_or("");
  if (!decision.allow) {
    if (decision.warn) {
      TELVO_WARN(log::kTargetRoot, "yazdırma isteği reddedildi", {"label", label},
                 {"reason", std::string(decision.reason)});
    } else {
      TELVO_DEBUG(log::kTargetRoot, "yazdırma isteği reddedildi", {"label", label},
                  {"reason", std::string(decision.reason)});
    }
    return TRUE;  // no dialog
  }
  if (tickets) tickets->use_act(Action::Print);
  TELVO_INFO(log::kTargetRoot, "yazdırma penceresi açılıyor", {"label", label});
  g_object_weak_ref(G_OBJECT(operation), on_print_operation_gone, nullptr);
  return FALSE;  // WebKit's own dialog, for the frame that asked
}

}  // namespace

void guard_printing(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
}

}  // namespace telvo::shell
