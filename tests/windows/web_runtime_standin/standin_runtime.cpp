// A stand-in for the WebView2 runtime, for tests only: the loader's two entry points and the
// objects behind them. It draws each view into a real child window, fetches http pages it is
// sent to, serves the host's filtered requests through the host's own handler, reports what
// the host does in `events.log` (the screen state and the print jobs it asked for too; the
// machine's printers are the lines of `printers` there), and takes injected page
// events from `commands`, both in the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names.
#include "standin_objects.hpp"

#include <winhttp.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zelmo::standin {
namespace {

// Both window classes are registered on first use, by start_pump and make_view_window.
constexpr const wchar_t* VIEW_CLASS = L"ZelmoStandInView";
constexpr const wchar_t* PUMP_CLASS = L"ZelmoStandInPump";
// A private message id in the WM_APP range; its lparam carries a heap-allocated task posted by
// later().
constexpr UINT RUN_LATER = WM_APP + 7;
constexpr UINT_PTR COMMAND_TIMER = 1;
// The commands file is checked every 100 ms by the pump's timer.
constexpr UINT COMMAND_POLL_MS = 100;

struct View;
// Everything the stand-in has going, on the UI thread.
struct Runtime {
  // Set by make_environment; every event of every view is appended to events.log in this folder.
  Channel channel;
  // Message-only window, created once on the first thread that needs it; every later() task and
  // every command runs on that thread's message loop.
  HWND pump = nullptr;
  // Raw, non-owning pointers in creation order. Controller::Close removes its view, so injected
  // commands go to the newest view that is still open.
  std::vector<View*> views;  // live views, for injected events
  // Numbers the "controller-created N" events: 1 for the first controller, 2 for the second, and
  // so on.
  int controllers_made = 0;
};
// A function-local static, built on first use and shared by all objects here.
Runtime& runtime() {
  static Runtime state;
  return state;
}

LRESULT CALLBACK pump_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_LATER) {
    // The unique_ptr takes ownership of the std::function that later() allocated, so it is deleted
    // once it has run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == COMMAND_TIMER) {
    run_waiting_commands();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Returns at once when the pump already exists, so registration, window creation and the timer
// each happen once per process.
void start_pump() {
  if (runtime().pump != nullptr) return;
  WNDCLASSEXW pump_class{};
  pump_class.cbSize = sizeof(pump_class);
  pump_class.lpfnWndProc = pump_procedure;
  pump_class.hInstance = GetModuleHandleW(nullptr);
  pump_class.lpszClassName = PUMP_CLASS;
  RegisterClassExW(&pump_class);
  // HWND_MESSAGE as the parent makes a window that is never shown and only receives posted
  // messages and timers.
  runtime().pump = CreateWindowExW(0, PUMP_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetTimer(runtime().pump, COMMAND_TIMER, COMMAND_POLL_MS, nullptr);
}

// What the host asked of the system for the UI thread's screen and sleep: the thread's
// execution state, read without changing a continuous request (a call without
// ES_CONTINUOUS only answers with the state held).
void report_screen_state() {
  char text[32];
  // Calling with 0 leaves the thread's state as it is and returns the state held before. It is
  // logged as eight hex digits, for example "screen-state 0x00000000".
  std::snprintf(text, sizeof text, "screen-state 0x%08lx", static_cast<unsigned long>(SetThreadExecutionState(0)));
  runtime().channel.event(text);
}

// ---- the page's picture ----

struct Picture {
  std::wstring title;
  std::wstring address;
};

// Fills the view with a solid colour and writes the page's title, and under it its address, in the
// middle.
LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    HBRUSH brush = CreateSolidBrush(RGB(0x1e, 0x78, 0xc8));
    FillRect(dc, &area, brush);
    // The brush is made and deleted on every paint, so repeated paints do not keep GDI objects.
    DeleteObject(brush);
    // The Picture pointer is stored by make_view_window after the window is created; while it is
    // still null only the fill is drawn.
    const auto* picture = reinterpret_cast<const Picture*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (picture != nullptr) {
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      const std::wstring text = picture->title + L"\n" + picture->address;
      DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    }
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registering the class again on later calls fails because it already exists, and the first
// registration stays in use.
HWND make_view_window(HWND parent, Picture* picture) {
  WNDCLASSEXW view_class{};
  view_class.cbSize = sizeof(view_class);
  view_class.lpfnWndProc = view_procedure;
  view_class.hInstance = GetModuleHandleW(nullptr);
  view_class.lpszClassName = VIEW_CLASS;
  view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassExW(&view_class);
  RECT area;
  GetClientRect(parent, &area);
  // The child window first covers the parent's whole client area; Controller::put_Bounds moves it
  // later.
  HWND window = CreateWindowExW(0, VIEW_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, area.right, area.bottom, parent,
                                nullptr, nullptr, nullptr);
  // The picture belongs to the View, and the window reads it on every paint.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(picture));
  return window;
}

// Case-sensitive and takes the first pair only. For example, "<html><title>Home</title>" gives
// open 6 and close 17, so substr(13, 4) is "Home". A missing or reversed tag gives an empty title.
std::string title_of(const std::string& html) {
  const auto open = html.find("<title>");
  const auto close = html.find("</title>");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return html.substr(open + 7, close - open - 7);
}

// ---- http ----

struct Fetched {
  int status = 0;
  std::string body;
};

// A status of 0 in the result means the address could not be parsed, or the connection or request
// failed.
Fetched fetch(const std::wstring& address) {
  Fetched result;
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  parts.lpszHostName = host;
  // The host and path buffers take at most 255 and 2047 characters; the lengths leave room for the
  // terminator.
  parts.dwHostNameLength = 255;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2047;
  if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return result;
  HINTERNET session = WinHttpOpen(L"ZelmoStandIn/1", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  if (session == nullptr) return result;
  HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
  HINTERNET request = connection != nullptr ? WinHttpOpenRequest(connection, L"GET", path[0] ? path : L"/", nullptr,
                                                                 nullptr, nullptr, 0)
                                            : nullptr;
  if (request != nullptr && WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    // The status is read as a number; if the query fails it stays 0 and the navigation counts as
    // failed.
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                        nullptr);
    result.status = static_cast<int>(status);
    char buffer[4096];
    DWORD got = 0;
    while (WinHttpReadData(request, buffer, sizeof(buffer), &got) && got > 0) result.body.append(buffer, got);
  }
  if (request != nullptr) WinHttpCloseHandle(request);
  if (connection != nullptr) WinHttpCloseHandle(connection);
  // The session handle is closed on every path that opened it; request and connection only if they
  // were created.
  WinHttpCloseHandle(session);
  return result;
}

// ---- event arguments ----

struct NavigationStartingArgs final : Object<abi::ICoreWebView2NavigationStartingEventArgs> {
  std::wstring uri;
  BOOL cancel = FALSE;
  // copy_text gives a CoTaskMemAlloc string, which the caller owns.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = copy_text(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
};

struct NavigationCompletedArgs final : Object<abi::ICoreWebView2NavigationCompletedEventArgs> {
  BOOL success = FALSE;
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    *out = success;
    return S_OK;
  }
};

// run_command logs the state the handlers leave; PERMISSION_DEFAULT stays if none of them sets
// one.
struct PermissionArgs final : Object<abi::ICoreWebView2PermissionRequestedEventArgs> {
  abi::PermissionKind kind = abi::PERMISSION_UNKNOWN;
  abi::PermissionState state = abi::PERMISSION_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_PermissionKind(abi::PermissionKind* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(abi::PermissionState value) override {
    state = value;
    return S_OK;
  }
};

// run_command logs handled as 1 or 0 once every handler has seen it.
struct NewWindowArgs final : Object<abi::ICoreWebView2NewWindowRequestedEventArgs> {
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = copy_text(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

struct ProcessFailedArgs final : Object<abi::ICoreWebView2ProcessFailedEventArgs> {
  abi::ProcessFailedKind kind = abi::BROWSER_PROCESS_EXITED;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(abi::ProcessFailedKind* out) override {
    *out = kind;
    return S_OK;
  }
};

struct MessageArgs final : Object<abi::ICoreWebView2WebMessageReceivedEventArgs> {
  std::wstring source;
  std::wstring json;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = copy_text(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    *out = copy_text(json);
    return S_OK;
  }
};

// Filled by Environment::CreateWebResourceResponse; go() reads status and body as the served page.
struct Response final : Object<abi::ICoreWebView2WebResourceResponse> {
  int status = 0;
  std::string body;
};

struct Request final : Object<abi::ICoreWebView2WebResourceRequest> {
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = copy_text(uri);
    return S_OK;
  }
};

struct ResourceArgs final : Object<abi::ICoreWebView2WebResourceRequestedEventArgs> {
  // Created with the arguments, with one reference; the destructor drops it.
  Request* request = new Request();
  Response* response = nullptr;
  ~ResourceArgs() override {
    request->Release();
    if (response != nullptr) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(abi::ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  // The response is expected to come from CreateWebResourceResponse, hence the static_cast.
  // Setting it again releases the earlier one, so only the last response is served.
  HRESULT STDMETHODCALLTYPE put_Response(abi::ICoreWebView2WebResourceResponse* value) override {
    if (response != nullptr) response->Release();
    response = static_cast<Response*>(value);
    if (response != nullptr) response->AddRef();
    return S_OK;
  }
};

// Each setting the host writes is logged as "setting <name>=1" or "=0"; nothing is stored.
struct Settings final : Object<abi::ICoreWebView2Settings> {
  HRESULT report(const char* name, BOOL value) {
    runtime().channel.event(std::string("setting ") + name + "=" + (value ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return report("web-message", value); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return report("status-bar", value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return report("dev-tools", value); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return report("context-menu", value);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return report("host-objects", value); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return report("zoom", value); }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override { return report("error-page", value); }
};

// One print job's settings, as the host set them (the runtime's defaults otherwise).
struct PrintSettings final : Object<abi::ICoreWebView2PrintSettings2> {
  // Defaults of a letter-size page in inches, which are kept when the host sets nothing.
  double width = 8.5;
  double height = 11;
  double margins[4] = {0.4, 0.4, 0.4, 0.4};  // top, bottom, left, right
  std::wstring printer;                      // empty: the default printer
  // Besides IUnknown, also answers the PrintSettings2 id; every other id gets E_NOINTERFACE from
  // the base.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object != nullptr && IsEqualIID(id, abi::IID_PRINT_SETTINGS_2)) {
      *object = static_cast<abi::ICoreWebView2PrintSettings2*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(id, object);
  }
  HRESULT STDMETHODCALLTYPE put_PageWidth(double value) override { return keep(width, value); }
  HRESULT STDMETHODCALLTYPE put_PageHeight(double value) override { return keep(height, value); }
  HRESULT STDMETHODCALLTYPE put_MarginTop(double value) override { return keep(margins[0], value); }
  HRESULT STDMETHODCALLTYPE put_MarginBottom(double value) override { return keep(margins[1], value); }
  HRESULT STDMETHODCALLTYPE put_MarginLeft(double value) override { return keep(margins[2], value); }
  HRESULT STDMETHODCALLTYPE put_MarginRight(double value) override { return keep(margins[3], value); }
  HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR value) override {
    printer = value != nullptr ? value : L"";
    return S_OK;
  }
  static HRESULT keep(double& field, double value) {
    field = value;
    return S_OK;
  }
  // For example, with no setter called: "printer=(default) page=8.500x11.000in
  // margins=0.400,0.400,0.400,0.400in".
  std::string describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "page=%.3fx%.3fin margins=%.3f,%.3f,%.3f,%.3fin", width, height, margins[0],
                  margins[1], margins[2], margins[3]);
    return "printer=" + (printer.empty() ? std::string("(default)") : narrow(printer)) + " " + text;
  }
};

// The printers this machine has, for a print job: the lines of `printers` in the channel's
// folder, the first the default one.
abi::PrintStatus printer_status(const std::wstring& name) {
  std::ifstream in(runtime().channel.folder / "printers", std::ios::binary);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // Strips a trailing CR, so a file written with CRLF endings still matches by name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if ((name.empty() && first) || widen(line) == name) return abi::PRINT_SUCCEEDED;
    first = false;
  }
  return abi::PRINT_PRINTER_UNAVAILABLE;
}

// Handlers the host added, each held with one reference.
template <typename Handler>
struct Handlers {
  std::vector<Handler*> list;
  void add(Handler* handler) {
    handler->AddRef();
    list.push_back(handler);
  }
  ~Handlers() {
    for (Handler* handler : list) handler->Release();
  }
};

// ---- the view ----

struct View final : Object<abi::ICoreWebView2_16> {
  HWND window = nullptr;
  Picture picture;
  std::wstring source;
  // Each prefix lost its trailing '*' in AddWebResourceRequestedFilter.
  std::vector<std::wstring> filters;  // prefixes before '*'
  // Set by Controller::Close; together with browser_gone, it makes go() return without doing
  // anything.
  bool closed = false;
  // Set on every live view by a "fail browser" command.
  bool browser_gone = false;
  Handlers<abi::ICoreWebView2NavigationStartingEventHandler> starting;
  Handlers<abi::ICoreWebView2NavigationStartingEventHandler> frame_starting;
  Handlers<abi::ICoreWebView2NavigationCompletedEventHandler> completed;
  Handlers<abi::ICoreWebView2PermissionRequestedEventHandler> permission;
  Handlers<abi::ICoreWebView2ProcessFailedEventHandler> failed;
  Handlers<abi::ICoreWebView2WebMessageReceivedEventHandler> message;
  Handlers<abi::ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<abi::ICoreWebView2WebResourceRequestedEventHandler> resource;
  // Not AddRef'd; the view keeps no reference of its own to the environment.
  abi::ICoreWebView2Environment* environment = nullptr;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object != nullptr && IsEqualIID(id, abi::IID_WEB_VIEW_16)) {
      *object = static_cast<abi::ICoreWebView2_16*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(id, object);
  }
  // Each call hands the caller a new Settings object holding its single reference.
  HRESULT STDMETHODCALLTYPE get_Settings(abi::ICoreWebView2Settings** out) override {
    *out = new Settings();
    return S_OK;
  }
  // Records the job and reports, later, as the runtime does: printed when the machine has the
  // printer, the printer unavailable otherwise.
  HRESULT STDMETHODCALLTYPE Print(abi::ICoreWebView2PrintSettings* settings,
                                  abi::ICoreWebView2PrintCompletedHandler* handler) override {
    // The settings are expected to come from Environment::CreatePrintSettings. The status is
    // decided at once, but the handler hears it only later, from the message loop, and is kept
    // alive by its extra reference until then.
    auto* job = static_cast<PrintSettings*>(settings);
    const abi::PrintStatus status = printer_status(job != nullptr ? job->printer : std::wstring());
    runtime().channel.event("print " + (job != nullptr ? job->describe() : std::string("(no settings)")) +
                            " status=" + std::to_string(static_cast<int>(status)));
    if (handler == nullptr) return S_OK;
    handler->AddRef();
    later([handler, status] {
      handler->Invoke(S_OK, status);
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = copy_text(source);
    return S_OK;
  }
  // Returns before any handler runs. The extra reference keeps the view alive until the posted
  // navigation has run.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::wstring address = uri;
    AddRef();
    later([this, address] {
      go(address, "host");
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(abi::ICoreWebView2NavigationStartingEventHandler* handler,
                                                   abi::EventToken* token) override {
    // Each kind of event returns its own fixed token value, from 1 to 8.
    starting.add(handler);
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(abi::ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    abi::EventToken* token) override {
    completed.add(handler);
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(abi::ICoreWebView2NavigationStartingEventHandler* handler,
                                                        abi::EventToken* token) override {
    frame_starting.add(handler);
    token->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(abi::ICoreWebView2PermissionRequestedEventHandler* handler,
                                                    abi::EventToken* token) override {
    permission.add(handler);
    token->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(abi::ICoreWebView2ProcessFailedEventHandler* handler,
                                              abi::EventToken* token) override {
    failed.add(handler);
    token->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, abi::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The script is classified by marker text, checked in this order: one with both page-channel
    // markers is logged as page-channel even if it also holds another marker. The handler is
    // called at once, with id "1".
    const std::string text = narrow(script);
    const bool channel = text.find("__ZELMO_INTERNALS__") != std::string::npos &&
                         text.find("chrome.webview") != std::string::npos;
    const bool no_pointer = text.find("cursor: none !important") != std::string::npos;
    const bool silent_print = text.find("\"zelmo:print\"") != std::string::npos;
    runtime().channel.event(std::string("script-added ") + (channel        ? "page-channel"
                                                            : no_pointer   ? "no-pointer"
                                                            : silent_print ? "silent-print"
                                                                           : "other"));
    if (handler != nullptr) handler->Invoke(S_OK, L"1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    runtime().channel.event("reload");
    // source is the last address that loaded successfully, so a reload after a failed navigation
    // loads the page before it again; with none yet it is empty.
    const std::wstring address = source;
    AddRef();
    later([this, address] {
      go(address, "reload");
      Release();
    });
    return S_OK;
  }
  // The message is only logged; no page receives it.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    runtime().channel.event("posted " + narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(abi::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   abi::EventToken* token) override {
    message.add(handler);
    token->value = 6;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(abi::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   abi::EventToken* token) override {
    new_window.add(handler);
    token->value = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(abi::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     abi::EventToken* token) override {
    resource.add(handler);
    token->value = 8;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, abi::WebResourceContext) override {
    std::wstring filter = uri;
    if (!filter.empty() && filter.back() == L'*') filter.pop_back();
    filters.push_back(filter);
    runtime().channel.event("filter " + narrow(uri));
    return S_OK;
  }

  // A plain prefix test. An address shorter than the prefix never matches, and the empty prefix
  // left by a bare "*" matches every address.
  bool filtered(const std::wstring& address) const {
    for (const auto& prefix : filters) {
      if (address.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  // A navigation as the engine runs it: asked first, then loaded, then reported.
  void go(const std::wstring& address, const char* cause) {
    if (closed || browser_gone) return;
    auto* asked = new NavigationStartingArgs();
    asked->uri = address;
    // Every handler sees the same arguments, so any of them can cancel, and the last value written
    // counts.
    for (auto* handler : starting.list) handler->Invoke(this, asked);
    const bool cancelled = asked->cancel != FALSE;
    asked->Release();
    if (cancelled) {
      runtime().channel.event("navigation-cancelled " + narrow(address));
      return;
    }
    Fetched page;
    // Filtered addresses never reach the network; the host's handler answers them. With no
    // response, the status stays 0 and the navigation fails.
    if (filtered(address)) {
      auto* args = new ResourceArgs();
      args->request->uri = address;
      for (auto* handler : resource.list) handler->Invoke(this, args);
      if (args->response != nullptr) page = Fetched{args->response->status, args->response->body};
      args->Release();
      runtime().channel.event("served " + narrow(address) + " " + std::to_string(page.status) + " " +
                              std::to_string(page.body.size()));
    } else {
      page = fetch(address);
      runtime().channel.event("fetched " + narrow(address) + " " + std::to_string(page.status));
    }
    // 200 to 399 counts as loaded: 302 succeeds, while 404 and a status of 0 fail.
    const bool success = page.status >= 200 && page.status < 400;
    // Only a successful load changes source and the picture, so a failure leaves the previous page
    // showing.
    if (success) {
      source = address;
      picture.title = widen(title_of(page.body));
      picture.address = address;
      if (window != nullptr) InvalidateRect(window, nullptr, TRUE);
    }
    auto* done = new NavigationCompletedArgs();
    done->success = success ? TRUE : FALSE;
    for (auto* handler : completed.list) handler->Invoke(this, done);
    done->Release();
    runtime().channel.event(std::string("navigated ") + narrow(address) + " " + (success ? "ok" : "failed") + " (" +
                            cause + ")");
  }
};

struct Controller final : Object<abi::ICoreWebView2Controller> {
  // The controller holds the view's creation reference and releases it in its destructor.
  View* view = nullptr;
  ~Controller() override {
    if (view != nullptr) view->Release();
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    // window is null after Close, so showing, hiding or moving a closed view does nothing.
    if (view->window != nullptr) ShowWindow(view->window, visible ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (view->window != nullptr) {
      MoveWindow(view->window, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    // Only logged; std::to_string gives six decimals, for example "zoom-factor 1.250000".
    runtime().channel.event("zoom-factor " + std::to_string(factor));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // A second Close does nothing.
    if (view->closed) return S_OK;
    // The screen state is logged first, so the log shows what the host held for the thread at the
    // moment of closing.
    report_screen_state();
    view->closed = true;
    // Removed before the window is destroyed, so injected commands go to the previous view from
    // here on.
    std::erase(runtime().views, view);
    if (view->window != nullptr) DestroyWindow(view->window);
    view->window = nullptr;
    runtime().channel.event("controller-closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(abi::ICoreWebView2** out) override {
    view->AddRef();
    *out = view;
    return S_OK;
  }
};

struct Environment final : Object<abi::ICoreWebView2Environment6> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object != nullptr && IsEqualIID(id, abi::IID_ENVIRONMENT_6)) {
      *object = static_cast<abi::ICoreWebView2Environment6*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(id, object);
  }
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(abi::ICoreWebView2PrintSettings** out) override {
    *out = new PrintSettings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, abi::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Both the handler and the environment get an extra reference here, so they outlive the posted
    // task, which drops them once the controller has been handed over.
    handler->AddRef();
    AddRef();
    later([this, parent, handler] {
      auto* controller = new Controller();
      controller->view = new View();
      controller->view->environment = this;
      // The view window is a child of the host's parent, created when the task runs rather than
      // when it is asked for.
      controller->view->window = make_view_window(parent, &controller->view->picture);
      runtime().views.push_back(controller->view);
      ++runtime().controllers_made;
      runtime().channel.event("controller-created " + std::to_string(runtime().controllers_made));
      handler->Invoke(S_OK, controller);
      // Drops the creation reference; the controller, and through it the view, lives only as long
      // as the host keeps a reference.
      controller->Release();
      handler->Release();
      Release();
    });
    return S_OK;
  }
  // Copies the whole stream into the body in 4 KB reads until a read fails or returns 0 bytes. The
  // reason phrase and headers are ignored.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR,
                                                      abi::ICoreWebView2WebResourceResponse** out) override {
    auto* response = new Response();
    response->status = status;
    if (content != nullptr) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &got)) && got > 0) response->body.append(buffer, got);
    }
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    *out = copy_text(L"1.0.0.0 stand-in");
    return S_OK;
  }
};

// ---- injected events ----

View* front_view() { return runtime().views.empty() ? nullptr : runtime().views.back(); }

void run_command(const std::string& line) {
  // For example, "message {\"a\":1}" splits into the verb "message" and the rest "{\"a\":1}", with
  // one leading space removed.
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  View* view = front_view();
  if (view == nullptr) {
    runtime().channel.event("no-view-for " + verb);
    return;
  }
  // Holds the view for the whole command, so a handler that closes or releases it cannot free it
  // while the command runs.
  view->AddRef();
  if (verb == "message") {
    auto* args = new MessageArgs();
    args->source = view->source;
    args->json = widen(rest);
    for (auto* handler : view->message.list) handler->Invoke(view, args);
    args->Release();
  } else if (verb == "permission") {
    auto* args = new PermissionArgs();
    // The rest has to be a number; it is cast to the permission kind.
    args->kind = static_cast<abi::PermissionKind>(std::stoi(rest));
    for (auto* handler : view->permission.list) handler->Invoke(view, args);
    runtime().channel.event("permission " + rest + " state=" + std::to_string(static_cast<int>(args->state)));
    args->Release();
  } else if (verb == "new-window") {
    auto* args = new NewWindowArgs();
    args->uri = widen(rest);
    for (auto* handler : view->new_window.list) handler->Invoke(view, args);
    runtime().channel.event("new-window " + rest + " handled=" + (args->handled ? "1" : "0"));
    args->Release();
  } else if (verb == "screen-state") {
    report_screen_state();
  } else if (verb == "navigate") {
    // Runs at once, not through later(), and is logged with the cause "page".
    view->go(widen(rest), "page");
  } else if (verb == "navigate-frame") {
    // A frame of the page asks to go elsewhere: only asked, never loaded.
    auto* asked = new NavigationStartingArgs();
    asked->uri = widen(rest);
    for (auto* handler : view->frame_starting.list) handler->Invoke(view, asked);
    const char* verdict = asked->cancel != FALSE ? "frame-navigation-cancelled " : "frame-navigation-allowed ";
    runtime().channel.event(verdict + rest);
    asked->Release();
  } else if (verb == "fail") {
    auto* args = new ProcessFailedArgs();
    // Any rest other than "browser" counts as a render process failure. A browser failure stops
    // navigation in every live view, but only the front view's handlers are told.
    args->kind = rest == "browser" ? abi::BROWSER_PROCESS_EXITED : abi::RENDER_PROCESS_EXITED;
    if (rest == "browser") {
      for (View* each : runtime().views) each->browser_gone = true;
    }
    runtime().channel.event("process-failed " + rest);
    for (auto* handler : view->failed.list) handler->Invoke(view, args);
    args->Release();
  } else {
    runtime().channel.event("unknown-command " + verb);
  }
  view->Release();
}

}  // namespace

void Channel::event(const std::string& line) const {
  // The file is reopened in append mode for each line, so every event is on disk as soon as it is
  // written and tests can read the log at any time.
  std::ofstream out(folder / "events.log", std::ios::app | std::ios::binary);
  out << line << "\n";
}

void later(std::function<void()> task) {
  start_pump();
  // Starts the pump if needed. The task is moved to the heap and freed by pump_procedure after it
  // runs.
  PostMessageW(runtime().pump, RUN_LATER, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

LPWSTR copy_text(const std::wstring& text) {
  // Copies the terminator too. Returns null if the allocation fails; the caller frees the text
  // with CoTaskMemFree.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

std::string narrow(const std::wstring& text) {
  // An empty text returns early, because a zero length is not passed to the conversion.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

abi::ICoreWebView2Environment* make_environment(Channel channel) {
  // Replaces the channel for the whole process, so events of views made earlier go to the new
  // folder too.
  runtime().channel = std::move(channel);
  start_pump();
  return new Environment();
}

void run_waiting_commands() {
  const auto file = runtime().channel.folder / "commands";
  const auto taken = runtime().channel.folder / "commands.taken";
  // The test writes the file whole and renames it into place; taking it is one rename too.
  if (!MoveFileExW(file.c_str(), taken.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
  std::ifstream in(taken, std::ios::binary);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  in.close();
  // Deleted before the commands run, so a file the test writes meanwhile is picked up on a later
  // tick.
  DeleteFileW(taken.c_str());
  for (const auto& each : lines) run_command(each);
}

}  // namespace zelmo::standin

using zelmo::standin::abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using zelmo::standin::abi::ICoreWebView2EnvironmentOptions;

// The browser folder becomes the channel folder; the options are ignored. The completion comes
// later from the message loop, after which this call's reference is dropped and the environment
// lives only as long as the host holds it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (browser_folder == nullptr || done == nullptr) return E_INVALIDARG;
  zelmo::standin::Channel channel{std::filesystem::path(browser_folder)};
  // A null user data folder is logged as "environment " followed by nothing.
  channel.event("environment " + zelmo::standin::narrow(user_data_folder != nullptr ? user_data_folder : L""));
  auto* environment = zelmo::standin::make_environment(channel);
  done->AddRef();
  zelmo::standin::later([environment, done] {
    done->Invoke(S_OK, environment);
    environment->Release();
    done->Release();
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browser_folder,
                                                                                                     LPWSTR* version) {
  // Returns the same fixed version text as Environment::get_BrowserVersionString.
  if (version == nullptr) return E_POINTER;
  // Only a runtime folder chosen through the override is this stand-in's.
  if (browser_folder == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = zelmo::standin::copy_text(L"1.0.0.0 stand-in");
  return S_OK;
}
