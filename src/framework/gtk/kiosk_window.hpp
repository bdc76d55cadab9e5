#pragma once
// Kiosk mode for a till's window: full screen on whatever screen it is on, without
// decorations, above the others on every desktop and back at once if hidden; no way for the
// person at the till to close it, no pointer over its pages if asked, no input method that
// could swallow a scan, uploads chosen from the user's own folders only, and the screen kept
// on while it is open.

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

struct KioskRules {
  bool hide_pointer = false;
};

// Applies `rules` to the toplevel `window` showing `view`, for as long as the window lives.
// Main thread; before the window is shown (kiosk mode drops any smallest size the window is
// given, before or after). The application still closes the window itself
// (its end, a signal to stop).
void make_kiosk_window(GtkWidget* window, WebKitWebView* view, const KioskRules& rules);

}  // namespace zelmo::framework::gtk
