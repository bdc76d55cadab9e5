#pragma once
// The Win32 top-level window a web view lives in, placed and styled from a WindowSpec.

#include "framework/window_description.hpp"
#include "platform/error.hpp"

#include <windows.h>

namespace zelmo::framework::webview2 {

struct HostWindow;
class WebView2Backend;

// Creates the window (not shown yet). Its procedure reports to `backend` about `host`.
Result<HWND> create_native_window(const WindowSpec& description, HICON icon, WebView2Backend* backend,
                                  HostWindow* host);

// Shows it as the description says: over its monitor (kiosk), maximized, or at its size
// (centred when asked).
void show_native_window(HWND window, const WindowSpec& description);

// The area the web view fills.
RECT client_area(HWND window);

}  // namespace zelmo::framework::webview2
