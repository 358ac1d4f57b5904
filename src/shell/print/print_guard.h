// The print requests of the shell's web views (a page's print(), WebKit's
// "print" signal), judged by the print gate (shell/print/print_gate.h) before
// WebKit opens its modal print dialog.
#pragma once

#include <webkit2/webkit2.h>

namespace telvo::shell {

// Takes over the view's print requests, judged with what the view's page
// vouched for and the person's acts on the view (webview_tickets). Call
// once, when the view is built; main thread.
void guard_printing(WebKitWebView* view);

}  // namespace telvo::shell
