#pragma once
// Receipts printed the moment a page asks (window.print()), with no dialog, and one
// "[impresion]" line for each job's result.

#include "framework/window_description.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// Every print request of `view` from now on goes straight to the printer `how` names (the
// default printer when it names none), with its paper and margins. A printer that can't be
// found is a line, never a dialog. Main thread.
void print_silently(WebKitWebView* view, const SilentPrinting& how);

}  // namespace zelmo::framework::gtk
