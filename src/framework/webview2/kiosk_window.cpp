// Kiosk mode's pieces: the monitor's rectangle, the refused close, the hidden pointer.
#include "framework/webview2/kiosk_window.hpp"

#include "platform/console.hpp"

namespace zelmo::framework::webview2 {

RECT monitor_rectangle(HWND window) {
  const HMONITOR monitor = window != nullptr ? MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)
                                             : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) return info.rcMonitor;
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void cover_monitor(HWND window) {
  const RECT area = monitor_rectangle(window);
  SetWindowPos(window, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void report_refused_close() {
  platform::console_write(platform::ConsoleStream::Error,
                          "[quiosco] cierre de la ventana rechazado: en modo quiosco solo la cierra el administrador\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

bool hide_pointer(LPARAM hit_test_and_message) {
  if (LOWORD(hit_test_and_message) != HTCLIENT) return false;
  SetCursor(nullptr);
  return true;
}

std::string_view no_pointer_script() {
  // A style sheet's !important rule beats the page's own cursors; it goes in as soon as the
  // document has its root element, before the page's first paint.
  return R"JS((() => {
  const sheet = document.createElement("style");
  sheet.textContent = "*, *::before, *::after { cursor: none !important; }";
  const place = () => {
    if (!document.documentElement) return false;
    document.documentElement.appendChild(sheet);
    return true;
  };
  if (place()) return;
  const watch = new MutationObserver(() => { if (place()) watch.disconnect(); });
  watch.observe(document, { childList: true });
})();)JS";
}

}  // namespace zelmo::framework::webview2
