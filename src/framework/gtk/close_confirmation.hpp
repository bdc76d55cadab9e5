#pragma once
// Closing a window by hand (alt+F4, the title bar's close button) asks its page first: a
// page that asks before it is left (an open sale registers "beforeunload") gets the person
// at the till a question of the shell's own, and the window stays unless they choose to
// leave. The application's own ends (its exit, the end of the session, a signal to stop)
// destroy the window directly and ask nothing.

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// For as long as `window` (the toplevel holding `view`) lives. Main thread; connect it
// before answer_script_dialogs, whose answer to a page's question it takes over while a
// close is asked for.
void confirm_close_with_page(GtkWidget* window, WebKitWebView* view);

}  // namespace zelmo::framework::gtk
