#pragma once
// Kiosk mode for a till's window on Windows: a popup over its whole monitor, closed only by
// the application itself, and, if asked, no pointer over it.

#include <windows.h>

#include <string_view>

namespace zelmo::framework::webview2 {

// The whole monitor `window` is on (or the primary one, before it is placed).
RECT monitor_rectangle(HWND window);

// Puts `window` over its whole monitor again (after a change of resolution or scale).
void cover_monitor(HWND window);

// Says in one "[quiosco]" line that a close request (alt+F4, the task bar, WM_CLOSE) was refused.
void report_refused_close();

// Hides the pointer for a WM_SETCURSOR over the client area of the window or its children;
// true when it did, so the message needs no further handling.
bool hide_pointer(LPARAM hit_test_and_message);

// Page script that tells every element of every page to show no pointer; the page's own
// cursors would otherwise show over the web view, which sets them itself.
std::string_view no_pointer_script();

}  // namespace zelmo::framework::webview2
