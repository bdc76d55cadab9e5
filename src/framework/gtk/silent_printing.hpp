#pragma once
// Receipts printed the moment a page asks (window.print()), with no dialog; each job's real
// outcome in one "[impresion]" line and in a "zelmo-impresion" event to the page, and a
// notice for the person at the till when a receipt did not print and the page let it be.

#include "framework/window_description.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// The event every outcome is dispatched as on the page's window: a cancelable CustomEvent
// whose detail is {impresora, estado, motivo}, estado being "enviada", "en espera" or
// "no impresa". A page that calls preventDefault() on it shows the outcome itself;
// otherwise an outcome other than "enviada" is shown in a notice over the window.
inline constexpr const char* PRINT_OUTCOME_EVENT = "zelmo-impresion";

// Every print request of `view` from now on goes straight to the printer `how` names (the
// default printer when it names none), with its paper and margins. A printer that can't be
// found is a line, an event and a notice, never a dialog. Main thread.
void print_silently(WebKitWebView* view, const SilentPrinting& how);

}  // namespace zelmo::framework::gtk
