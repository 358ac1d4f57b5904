#include "shell/print/print_guard.h"

#include <optional>
#include <string>

#include "log/log.h"
#include "shell/print/print_gate.h"
#include "shell/views/webview.h"

namespace telvo::shell {
namespace {

using Clock = PrintGate::Clock;

constexpr char kInputKey[] = "telvo-person-input";
// A person's click or key press counts as asking for a print for this long.
constexpr std::chrono::seconds kPersonInputFresh{1};

// The latest click or key press on a view that has not opened a dialog yet.
struct PersonInput {
  std::optional<Clock::time_point> at;
};

void free_person_input(gpointer data) { delete static_cast<PersonInput*>(data); }

// All views share one gate: one print dialog at a time in the program.
PrintGate& gate() {
  static PrintGate* shared = new PrintGate;
  return *shared;
}

gboolean on_person_input(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<PersonInput*>(data)->at = Clock::now();
  return FALSE;  // the page gets the event as ever
}

// WebKit lets the operation go when its dialog has closed and what was
// printed has been handed on.
void on_print_operation_gone(gpointer, GObject*) { gate().dialog_closed(Clock::now()); }

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  auto& input = *static_cast<PersonInput*>(data);
  const Clock::time_point now = Clock::now();
  PrintGate::Request request;
  request.person_asked = input.at && now - *input.at <= kPersonInputFresh;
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
  input.at.reset();
  TELVO_INFO(log::kTargetRoot, "yazdırma penceresi açılıyor", {"label", label});
  g_object_weak_ref(G_OBJECT(operation), on_print_operation_gone, nullptr);
  return FALSE;  // WebKit's own dialog, for the frame that asked
}

}  // namespace

void guard_printing(WebKitWebView* view) {
  auto* input = new PersonInput;
  g_object_set_data_full(G_OBJECT(view), kInputKey, input, free_person_input);
  GtkWidget* widget = GTK_WIDGET(view);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_person_input), input);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_person_input), input);
  g_signal_connect(view, "print", G_CALLBACK(on_print), input);
}

}  // namespace telvo::shell
