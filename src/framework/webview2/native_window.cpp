/*
 * Creates the top-level window a web view lives in and routes its messages back to the backend.
 * create_native_window registers the class, takes the style and rectangle from the WindowSpec, and
 * hands a heap WindowLink (backend and host) to CreateWindowExW; the procedure stores that link in
 * GWLP_USERDATA at WM_NCCREATE and reads it on every later message, passing resizes, the session's
 * end and destruction to the backend. Kiosk windows are fitted to their monitor again after a
 * change of scale or resolution, and refuse WM_CLOSE. The link is deleted at WM_NCDESTROY.
 */
#include "framework/webview2/native_window.hpp"

#include "framework/webview2/kiosk_window.hpp"
#include "framework/webview2/webview2_backend.hpp"
#include "platform/win32/windows_text.hpp"

namespace zelmo::framework::webview2 {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"ZelmoPosWindow";
constexpr UINT DEFAULT_DPI = 96;

struct WindowLink {
  WebView2Backend* backend;
  HostWindow* host;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null before WM_NCCREATE stores the link and after WM_NCDESTROY clears it, so every case checks
  // it before use.
  auto* link = reinterpret_cast<WindowLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      // lpCreateParams is the WindowLink given to CreateWindowExW; the break lets DefWindowProcW
      // answer WM_NCCREATE, which creation needs to go on.
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_SIZE:
      if (link != nullptr) link->backend->window_resized(link->host);
      return 0;
    case WM_DPICHANGED: {
      // A kiosk window ignores the suggested rectangle and covers its whole monitor at the new
      // scale.
      if (link != nullptr && link->host->kiosk) {
        cover_monitor(window);
        return 0;
      }
      // lparam holds the rectangle the system suggests for the new DPI.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DISPLAYCHANGE:
      // The break still lets DefWindowProcW see the change.
      if (link != nullptr && link->host->kiosk) cover_monitor(window);
      break;
    case WM_CLOSE:
      // Alt+F4, the task bar's or the system menu's close, a WM_CLOSE from another program:
      // a kiosk window is closed only by the application (its own end, the session's end).
      if (link != nullptr && link->host->kiosk) {
        // Returning without DefWindowProcW keeps the window alive, since DefWindowProcW answers
        // WM_CLOSE by destroying the window.
        report_refused_close();
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // TRUE stops the message here; otherwise DefWindowProcW sets the class's arrow cursor.
      if (link != nullptr && link->host->hide_pointer && hide_pointer(lparam)) return TRUE;
      break;
    case WM_QUERYENDSESSION:
      // Logoff and shutdown are never held up by this window.
      return TRUE;
    case WM_ENDSESSION:
      // The session ends: the application closes the ordinary way, so the service is stopped.
      if (wparam != FALSE && link != nullptr) link->backend->end_loop(0, false, ExitCause{ExitCause::Kind::Signal});
      return 0;
    case WM_NCDESTROY:
      if (link != nullptr) {
        // Cleared before the backend call and the delete, so no later message can reach the freed
        // link.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        link->backend->window_destroyed(link->host);
        delete link;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

Result<void> register_class(HICON icon) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // COLOR_WINDOW + 1 is the Win32 form for using a system colour as a class brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = WINDOW_CLASS;
  // A second window registers the same class again; ERROR_CLASS_ALREADY_EXISTS is taken as
  // success.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(platform::win32::last_error("RegisterClassExW"));
  }
  return {};
}

DWORD window_style(const WindowSpec& description) {
  // Kiosk and undecorated windows get no frame or caption, so `resizable` has no effect on them.
  if (description.kiosk || !description.decorations) return WS_POPUP | WS_CLIPCHILDREN;
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // Drops the sizing border and the maximize box, keeping caption, system menu and minimize box.
  if (!description.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// The primary monitor's work area and its scale: the window is placed there.
struct Placement {
  RECT work_area;
  UINT dpi;
};

Placement primary_placement() {
  // These defaults stay when the monitor query or the screen's device context fails.
  Placement placement{{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, DEFAULT_DPI};
  const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) placement.work_area = info.rcWork;
  HDC screen = GetDC(nullptr);
  if (screen != nullptr) {
    // The screen's logical pixels per inch: 144 at a scale of 150%.
    placement.dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return placement;
}

// MulDiv rounds: 800 logical pixels at 144 DPI become 800 × 144 / 96 = 1200.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), static_cast<int>(DEFAULT_DPI)); }

}  // namespace

Result<HWND> create_native_window(const WindowSpec& description, HICON icon, WebView2Backend* backend,
                                  HostWindow* host) {
  ZELMO_TRY(register_class(icon));
  const DWORD style = window_style(description);
  const DWORD extended = WS_EX_APPWINDOW;
  const Placement placement = primary_placement();
  RECT frame{0, 0, scaled(description.inner_size.width, placement.dpi),
             scaled(description.inner_size.height, placement.dpi)};
  // inner_size is the client area; this grows the rectangle to the outer size the frame needs
  // (nothing for WS_POPUP).
  AdjustWindowRectEx(&frame, style, FALSE, extended);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // Kiosk ignores inner_size and takes the primary monitor's full rectangle, task bar included,
  // since the window does not exist yet to name its monitor.
  if (description.kiosk) {
    const RECT monitor = monitor_rectangle(nullptr);
    x = monitor.left;
    y = monitor.top;
    width = monitor.right - monitor.left;
    height = monitor.bottom - monitor.top;
  } else if (description.centered || !description.decorations) {
    const RECT& area = placement.work_area;
    x = area.left + ((area.right - area.left) - width) / 2;
    y = area.top + ((area.bottom - area.top) - height) / 2;
  }
  const std::wstring title = platform::win32::to_wide(description.title);
  // Owned from here by the window procedure, which deletes it at WM_NCDESTROY.
  auto* link = new WindowLink{backend, host};
  HWND window = CreateWindowExW(extended, WINDOW_CLASS, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), link);
  if (window == nullptr) {
    delete link;
    return fail(platform::win32::last_error("CreateWindowExW"));
  }
  return window;
}

void show_native_window(HWND window, const WindowSpec& description) {
  if (!description.visible) return;
  // A kiosk window stays at its monitor's size and is never maximized.
  if (description.maximized && !description.kiosk) {
    ShowWindow(window, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(window, description.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
  }
  UpdateWindow(window);
  // Only when focus is asked does the window take the foreground.
  if (description.focus) SetForegroundWindow(window);
}

RECT client_area(HWND window) {
  RECT area{};
  // Client coordinates, so left and top are 0.
  GetClientRect(window, &area);
  return area;
}

}  // namespace zelmo::framework::webview2
