/*
 * Declares by hand the WebView2 COM interfaces, enums, loader entry types and interface
 * identifiers the host needs. Each interface is a struct over IUnknown whose virtual functions sit
 * in vtable order. ZELMO_WV2_UNUSED fills each slot the host skips, so a named method's position
 * is its slot number. The later interfaces ICoreWebView2_16, ICoreWebView2Environment6 and
 * ICoreWebView2PrintSettings2 derive from the first ones and continue their slot count. The export
 * names and function types let web_runtime.cpp resolve the loader's entry points, and the IIDs
 * serve QueryInterface in both directions.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces this program calls or implements: only
// the members used are named; every other entry is a placeholder that keeps its place in the
// vtable, so the object layout is the one the installed runtime exposes.

#include <windows.h>
#include <objidl.h>

#include <cstdint>

// COM objects are released through their interface, never deleted through it: no interface
// has (or may have) a virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zelmo::framework::webview2::abi {

// Each add_ method fills this in; the single 64-bit field keeps its size equal to the runtime's
// token struct.
struct EventToken {
  std::int64_t value;
};

// A vtable entry the host never calls.
#define ZELMO_WV2_UNUSED(n) \
  virtual HRESULT STDMETHODCALLTYPE unused_##n() { return E_NOTIMPL; }

// These numbers cross the ABI unchanged, so each must equal the runtime's value; the int base
// fixes the size at four bytes.
enum PermissionState : int { PERMISSION_DEFAULT = 0, PERMISSION_ALLOW = 1, PERMISSION_DENY = 2 };
// A kind the runtime adds later still arrives, as an int value with no name here.
enum PermissionKind : int {
  PERMISSION_UNKNOWN = 0,
  PERMISSION_MICROPHONE = 1,
  PERMISSION_CAMERA = 2,
  PERMISSION_GEOLOCATION = 3,
  PERMISSION_NOTIFICATIONS = 4,
  PERMISSION_OTHER_SENSORS = 5,
  PERMISSION_CLIPBOARD_READ = 6,
};
// Read through get_ProcessFailedKind; values beyond the three named ones can arrive as well.
enum ProcessFailedKind : int {
  BROWSER_PROCESS_EXITED = 0,
  RENDER_PROCESS_EXITED = 1,
  RENDER_PROCESS_UNRESPONSIVE = 2,
};
// Only the value 0, every kind of resource, is named; it is the context given to
// AddWebResourceRequestedFilter.
enum WebResourceContext : int { RESOURCE_CONTEXT_ALL = 0 };

// Declared ahead because the handlers' Invoke signatures and ICoreWebView2 name each other.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// Placeholder numbers count the slots after IUnknown's three, starting at 0, and each named method
// takes a number the placeholders skip, so put_IsWebMessageEnabled is slot 3, between placeholders
// 2 and 4.
struct ICoreWebView2Settings : IUnknown {
  // Adding, dropping or reordering any entry moves every later member to another slot, so calls
  // would reach a different runtime method with no compile error.
  ZELMO_WV2_UNUSED(0)  // get_IsScriptEnabled
  ZELMO_WV2_UNUSED(1)  // put_IsScriptEnabled
  ZELMO_WV2_UNUSED(2)  // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  ZELMO_WV2_UNUSED(4)  // get_AreDefaultScriptDialogsEnabled
  ZELMO_WV2_UNUSED(5)  // put_AreDefaultScriptDialogsEnabled
  ZELMO_WV2_UNUSED(6)  // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  // get_AreDevToolsEnabled at slot 8 puts put_AreDevToolsEnabled at 9.
  ZELMO_WV2_UNUSED(8)  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  ZELMO_WV2_UNUSED(10)  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  ZELMO_WV2_UNUSED(12)  // get_AreHostObjectsAllowed
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  ZELMO_WV2_UNUSED(14)  // get_IsZoomControlEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  // The last named setter, put_IsBuiltInErrorPageEnabled, is slot 17.
  ZELMO_WV2_UNUSED(16)  // get_IsBuiltInErrorPageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// Strings handed out through LPWSTR out parameters follow the COM rule that the caller frees them
// with CoTaskMemFree, as load does with the version text.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Placeholders 1 to 4 put put_Cancel at slot 5.
  ZELMO_WV2_UNUSED(1)  // get_IsUserInitiated
  ZELMO_WV2_UNUSED(2)  // get_IsRedirected
  ZELMO_WV2_UNUSED(3)  // get_RequestHeaders
  ZELMO_WV2_UNUSED(4)  // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // Entries after the last named member only complete the list; the slots of the earlier members
  // do not depend on them.
  ZELMO_WV2_UNUSED(6)  // get_NavigationId
};

// get_IsSuccess is slot 0 and the only member named.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  ZELMO_WV2_UNUSED(1)  // get_WebErrorStatus
  ZELMO_WV2_UNUSED(2)  // get_NavigationId
};

// put_State at slot 4 takes a PermissionState; get_PermissionKind sits at slot 1.
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  ZELMO_WV2_UNUSED(0)  // get_Uri
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) = 0;
  ZELMO_WV2_UNUSED(2)  // get_IsUserInitiated
  ZELMO_WV2_UNUSED(3)  // get_State
  virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
  ZELMO_WV2_UNUSED(5)  // GetDeferral
};

// put_Handled is slot 3, after the two NewWindow placeholders.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  ZELMO_WV2_UNUSED(1)  // put_NewWindow
  ZELMO_WV2_UNUSED(2)  // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  ZELMO_WV2_UNUSED(4)  // get_Handled
  ZELMO_WV2_UNUSED(5)  // get_IsUserInitiated
  ZELMO_WV2_UNUSED(6)  // GetDeferral
  ZELMO_WV2_UNUSED(7)  // get_WindowFeatures
};

// The declaration ends at its only named member, slot 0.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

// get_Source and get_WebMessageAsJson take slots 0 and 1 with no gap between them.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  ZELMO_WV2_UNUSED(2)  // TryGetWebMessageAsString
};

// Reached through get_Request on the requested event's arguments; only the URI is named.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  ZELMO_WV2_UNUSED(1)  // put_Uri
  ZELMO_WV2_UNUSED(2)  // get_Method
  ZELMO_WV2_UNUSED(3)  // put_Method
  ZELMO_WV2_UNUSED(4)  // get_Content
  ZELMO_WV2_UNUSED(5)  // put_Content
  ZELMO_WV2_UNUSED(6)  // get_Headers
};

// Only handed back to the runtime; no member is called.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// put_Response at slot 2 takes an object made by the environment's CreateWebResourceResponse.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  ZELMO_WV2_UNUSED(1)  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  ZELMO_WV2_UNUSED(3)  // GetDeferral
  ZELMO_WV2_UNUSED(4)  // get_ResourceContext
};

// The handlers: each is IUnknown plus one Invoke.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // A handler the host implements must also define QueryInterface, AddRef and Release, since
  // IUnknown's three are pure; Invoke follows them as the fourth vtable entry.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
// id names the added script, the value a later removal would need.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
// add_FrameNavigationStarting takes this handler type too, so one handler type serves both events.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Its 58 entries run from slot 0 to 57; ICoreWebView2_16 continues at 58.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // get_Settings, get_Source and Navigate fill slots 0 to 2 with no placeholder between them.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  ZELMO_WV2_UNUSED(3)  // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventToken* token) = 0;
  // Placeholders 5 to 11 put add_NavigationCompleted at slot 12.
  ZELMO_WV2_UNUSED(5)   // remove_NavigationStarting
  ZELMO_WV2_UNUSED(6)   // add_ContentLoading
  ZELMO_WV2_UNUSED(7)   // remove_ContentLoading
  ZELMO_WV2_UNUSED(8)   // add_SourceChanged
  ZELMO_WV2_UNUSED(9)   // remove_SourceChanged
  ZELMO_WV2_UNUSED(10)  // add_HistoryChanged
  ZELMO_WV2_UNUSED(11)  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventToken* token) = 0;
  // add_FrameNavigationStarting takes slot 14, right after this one.
  ZELMO_WV2_UNUSED(13)  // remove_NavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                EventToken* token) = 0;
  ZELMO_WV2_UNUSED(15)  // remove_FrameNavigationStarting
  ZELMO_WV2_UNUSED(16)  // add_FrameNavigationCompleted
  ZELMO_WV2_UNUSED(17)  // remove_FrameNavigationCompleted
  ZELMO_WV2_UNUSED(18)  // add_ScriptDialogOpening
  ZELMO_WV2_UNUSED(19)  // remove_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                            EventToken* token) = 0;
  // add_ProcessFailed is slot 22 and AddScriptToExecuteOnDocumentCreated slot 24.
  ZELMO_WV2_UNUSED(21)  // remove_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventToken* token) = 0;
  ZELMO_WV2_UNUSED(23)  // remove_ProcessFailed
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  // Three placeholders put Reload at slot 28 and PostWebMessageAsJson at 29.
  ZELMO_WV2_UNUSED(25)  // RemoveScriptToExecuteOnDocumentCreated
  ZELMO_WV2_UNUSED(26)  // ExecuteScript
  ZELMO_WV2_UNUSED(27)  // CapturePreview
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The argument is JSON text, unlike PostWebMessageAsString at slot 30.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  ZELMO_WV2_UNUSED(30)  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventToken* token) = 0;
  // add_WebMessageReceived sits at slot 31, just before this one.
  ZELMO_WV2_UNUSED(32)  // remove_WebMessageReceived
  ZELMO_WV2_UNUSED(33)  // CallDevToolsProtocolMethod
  ZELMO_WV2_UNUSED(34)  // get_BrowserProcessId
  ZELMO_WV2_UNUSED(35)  // get_CanGoBack
  ZELMO_WV2_UNUSED(36)  // get_CanGoForward
  ZELMO_WV2_UNUSED(37)  // GoBack
  ZELMO_WV2_UNUSED(38)  // GoForward
  ZELMO_WV2_UNUSED(39)  // GetDevToolsProtocolEventReceiver
  ZELMO_WV2_UNUSED(40)  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventToken* token) = 0;
  // Nine placeholders, 32 to 40, put add_NewWindowRequested at slot 41.
  ZELMO_WV2_UNUSED(42)  // remove_NewWindowRequested
  ZELMO_WV2_UNUSED(43)  // add_DocumentTitleChanged
  ZELMO_WV2_UNUSED(44)  // remove_DocumentTitleChanged
  ZELMO_WV2_UNUSED(45)  // get_DocumentTitle
  ZELMO_WV2_UNUSED(46)  // AddHostObjectToScript
  ZELMO_WV2_UNUSED(47)  // RemoveHostObjectFromScript
  ZELMO_WV2_UNUSED(48)  // OpenDevToolsWindow
  ZELMO_WV2_UNUSED(49)  // add_ContainsFullScreenElementChanged
  ZELMO_WV2_UNUSED(50)  // remove_ContainsFullScreenElementChanged
  ZELMO_WV2_UNUSED(51)  // get_ContainsFullScreenElement
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventToken* token) = 0;
  // add_WebResourceRequested is slot 52; AddWebResourceRequestedFilter follows at 54 and takes a
  // URI pattern with a WebResourceContext.
  ZELMO_WV2_UNUSED(53)  // remove_WebResourceRequested
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
  // Slot 57 closes the 58 entries that the ICoreWebView2_16 count starts from.
  ZELMO_WV2_UNUSED(55)  // RemoveWebResourceRequestedFilter
  ZELMO_WV2_UNUSED(56)  // add_WindowCloseRequested
  ZELMO_WV2_UNUSED(57)  // remove_WindowCloseRequested
};

// The named members are put_IsVisible at 1, put_Bounds at 3, put_ZoomFactor at 5, Close at 21 and
// get_CoreWebView2 at 22; put_Bounds takes its RECT by value.
struct ICoreWebView2Controller : IUnknown {
  ZELMO_WV2_UNUSED(0)  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  ZELMO_WV2_UNUSED(2)  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  ZELMO_WV2_UNUSED(4)  // get_ZoomFactor
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  ZELMO_WV2_UNUSED(6)   // add_ZoomFactorChanged
  ZELMO_WV2_UNUSED(7)   // remove_ZoomFactorChanged
  ZELMO_WV2_UNUSED(8)   // SetBoundsAndZoomFactor
  ZELMO_WV2_UNUSED(9)   // MoveFocus
  ZELMO_WV2_UNUSED(10)  // add_MoveFocusRequested
  ZELMO_WV2_UNUSED(11)  // remove_MoveFocusRequested
  ZELMO_WV2_UNUSED(12)  // add_GotFocus
  ZELMO_WV2_UNUSED(13)  // remove_GotFocus
  ZELMO_WV2_UNUSED(14)  // add_LostFocus
  ZELMO_WV2_UNUSED(15)  // remove_LostFocus
  ZELMO_WV2_UNUSED(16)  // add_AcceleratorKeyPressed
  ZELMO_WV2_UNUSED(17)  // remove_AcceleratorKeyPressed
  ZELMO_WV2_UNUSED(18)  // get_ParentWindow
  ZELMO_WV2_UNUSED(19)  // put_ParentWindow
  ZELMO_WV2_UNUSED(20)  // NotifyParentWindowPositionChanged
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Gives the ICoreWebView2 that this controller hosts.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// Its first three slots are all named; placeholders 3 and 4 complete the five entries that
// ICoreWebView2Environment6 builds on.
struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // content streams the body, status and reason give the status code and its phrase, and headers
  // is the header text; the new object comes back through response.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  ZELMO_WV2_UNUSED(3)  // add_NewBrowserVersionAvailable
  ZELMO_WV2_UNUSED(4)  // remove_NewBrowserVersionAvailable
};

// Printing (runtime 1.0.1518 and later): the settings of one job, and the later view and
// environment interfaces that print and make settings. Lengths are in inches.
enum PrintStatus : int { PRINT_SUCCEEDED = 0, PRINT_PRINTER_UNAVAILABLE = 1, PRINT_OTHER_ERROR = 2 };

// Each setter sits at an odd slot right after its getter placeholder, from put_PageWidth at 5 to
// put_MarginRight at 15; the list ends at slot 25.
struct ICoreWebView2PrintSettings : IUnknown {
  ZELMO_WV2_UNUSED(0)  // get_Orientation
  ZELMO_WV2_UNUSED(1)  // put_Orientation
  ZELMO_WV2_UNUSED(2)  // get_ScaleFactor
  ZELMO_WV2_UNUSED(3)  // put_ScaleFactor
  ZELMO_WV2_UNUSED(4)  // get_PageWidth
  virtual HRESULT STDMETHODCALLTYPE put_PageWidth(double inches) = 0;
  ZELMO_WV2_UNUSED(6)  // get_PageHeight
  virtual HRESULT STDMETHODCALLTYPE put_PageHeight(double inches) = 0;
  ZELMO_WV2_UNUSED(8)  // get_MarginTop
  virtual HRESULT STDMETHODCALLTYPE put_MarginTop(double inches) = 0;
  ZELMO_WV2_UNUSED(10)  // get_MarginBottom
  virtual HRESULT STDMETHODCALLTYPE put_MarginBottom(double inches) = 0;
  ZELMO_WV2_UNUSED(12)  // get_MarginLeft
  virtual HRESULT STDMETHODCALLTYPE put_MarginLeft(double inches) = 0;
  ZELMO_WV2_UNUSED(14)  // get_MarginRight
  virtual HRESULT STDMETHODCALLTYPE put_MarginRight(double inches) = 0;
  ZELMO_WV2_UNUSED(16)  // get_ShouldPrintBackgrounds
  ZELMO_WV2_UNUSED(17)  // put_ShouldPrintBackgrounds
  ZELMO_WV2_UNUSED(18)  // get_ShouldPrintSelectionOnly
  ZELMO_WV2_UNUSED(19)  // put_ShouldPrintSelectionOnly
  ZELMO_WV2_UNUSED(20)  // get_ShouldPrintHeaderAndFooter
  ZELMO_WV2_UNUSED(21)  // put_ShouldPrintHeaderAndFooter
  ZELMO_WV2_UNUSED(22)  // get_HeaderTitle
  ZELMO_WV2_UNUSED(23)  // put_HeaderTitle
  ZELMO_WV2_UNUSED(24)  // get_FooterUri
  ZELMO_WV2_UNUSED(25)  // put_FooterUri
};

// Continues at slot 26, after the 26 base entries; put_PrinterName at slot 41 is the only member
// named.
struct ICoreWebView2PrintSettings2 : ICoreWebView2PrintSettings {
  ZELMO_WV2_UNUSED(26)  // get_PageRanges
  ZELMO_WV2_UNUSED(27)  // put_PageRanges
  ZELMO_WV2_UNUSED(28)  // get_PagesPerSide
  ZELMO_WV2_UNUSED(29)  // put_PagesPerSide
  ZELMO_WV2_UNUSED(30)  // get_Copies
  ZELMO_WV2_UNUSED(31)  // put_Copies
  ZELMO_WV2_UNUSED(32)  // get_Collation
  ZELMO_WV2_UNUSED(33)  // put_Collation
  ZELMO_WV2_UNUSED(34)  // get_ColorMode
  ZELMO_WV2_UNUSED(35)  // put_ColorMode
  ZELMO_WV2_UNUSED(36)  // get_Duplex
  ZELMO_WV2_UNUSED(37)  // put_Duplex
  ZELMO_WV2_UNUSED(38)  // get_MediaSize
  ZELMO_WV2_UNUSED(39)  // put_MediaSize
  ZELMO_WV2_UNUSED(40)  // get_PrinterName
  virtual HRESULT STDMETHODCALLTYPE put_PrinterName(LPCWSTR name) = 0;
};

// status gives one of the PrintStatus values, which tells an unavailable printer apart from other
// errors.
struct ICoreWebView2PrintCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, PrintStatus status) = 0;
};

// ICoreWebView2_2 to ICoreWebView2_15 add 52 members after the first interface's 58
// (7, 5, 4, 2, 1, 1, 7, 9, 2, 3, 3, 1, 3, 4); ICoreWebView2_16 adds the three print members.
struct ICoreWebView2_16 : ICoreWebView2 {
  // 58 + 52 = 110 entries come first, so placeholders 58 to 109 fill the 52 added slots and Print
  // lands at 110.
  ZELMO_WV2_UNUSED(58)
  ZELMO_WV2_UNUSED(59)
  ZELMO_WV2_UNUSED(60)
  ZELMO_WV2_UNUSED(61)
  ZELMO_WV2_UNUSED(62)
  ZELMO_WV2_UNUSED(63)
  ZELMO_WV2_UNUSED(64)
  ZELMO_WV2_UNUSED(65)
  ZELMO_WV2_UNUSED(66)
  ZELMO_WV2_UNUSED(67)
  ZELMO_WV2_UNUSED(68)
  ZELMO_WV2_UNUSED(69)
  ZELMO_WV2_UNUSED(70)
  ZELMO_WV2_UNUSED(71)
  ZELMO_WV2_UNUSED(72)
  ZELMO_WV2_UNUSED(73)
  ZELMO_WV2_UNUSED(74)
  ZELMO_WV2_UNUSED(75)
  ZELMO_WV2_UNUSED(76)
  ZELMO_WV2_UNUSED(77)
  ZELMO_WV2_UNUSED(78)
  ZELMO_WV2_UNUSED(79)
  ZELMO_WV2_UNUSED(80)
  ZELMO_WV2_UNUSED(81)
  ZELMO_WV2_UNUSED(82)
  ZELMO_WV2_UNUSED(83)
  ZELMO_WV2_UNUSED(84)
  ZELMO_WV2_UNUSED(85)
  ZELMO_WV2_UNUSED(86)
  ZELMO_WV2_UNUSED(87)
  ZELMO_WV2_UNUSED(88)
  ZELMO_WV2_UNUSED(89)
  ZELMO_WV2_UNUSED(90)
  ZELMO_WV2_UNUSED(91)
  ZELMO_WV2_UNUSED(92)
  ZELMO_WV2_UNUSED(93)
  ZELMO_WV2_UNUSED(94)
  ZELMO_WV2_UNUSED(95)
  ZELMO_WV2_UNUSED(96)
  ZELMO_WV2_UNUSED(97)
  ZELMO_WV2_UNUSED(98)
  ZELMO_WV2_UNUSED(99)
  ZELMO_WV2_UNUSED(100)
  ZELMO_WV2_UNUSED(101)
  ZELMO_WV2_UNUSED(102)
  ZELMO_WV2_UNUSED(103)
  ZELMO_WV2_UNUSED(104)
  ZELMO_WV2_UNUSED(105)
  ZELMO_WV2_UNUSED(106)
  ZELMO_WV2_UNUSED(107)
  ZELMO_WV2_UNUSED(108)
  ZELMO_WV2_UNUSED(109)
  virtual HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings,
                                          ICoreWebView2PrintCompletedHandler* handler) = 0;
  // ShowPrintUI and PrintToPdfStream at slots 111 and 112 complete the three print members.
  ZELMO_WV2_UNUSED(111)  // ShowPrintUI
  ZELMO_WV2_UNUSED(112)  // PrintToPdfStream
};

// ICoreWebView2Environment2 to 5 add 6 members (1, 2, 1, 2); 6 adds CreatePrintSettings.
struct ICoreWebView2Environment6 : ICoreWebView2Environment {
  // 1 + 2 + 1 + 2 gives six slots, 5 to 10, so CreatePrintSettings is slot 11.
  ZELMO_WV2_UNUSED(5)   // CreateWebResourceRequest
  ZELMO_WV2_UNUSED(6)   // CreateCoreWebView2CompositionController
  ZELMO_WV2_UNUSED(7)   // CreateCoreWebView2PointerInfo
  ZELMO_WV2_UNUSED(8)   // GetAutomationProviderForWindow
  ZELMO_WV2_UNUSED(9)   // add_BrowserProcessExited
  ZELMO_WV2_UNUSED(10)  // remove_BrowserProcessExited
  virtual HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) = 0;
};

#undef ZELMO_WV2_UNUSED

// Options are never passed; the loader accepts none.
struct ICoreWebView2EnvironmentOptions;

// The loader's two documented entry points.
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                                          ICoreWebView2EnvironmentOptions* options,
                                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPWSTR* version);

// GetProcAddress matches these names exactly, case included, so any change in spelling leaves the
// export unresolved and makes load fail.
inline constexpr const char* CREATE_ENVIRONMENT_EXPORT = "CreateCoreWebView2EnvironmentWithOptions";
// load calls this export with a null or override folder to read the runtime version before any
// environment exists.
inline constexpr const char* BROWSER_VERSION_EXPORT = "GetAvailableCoreWebView2BrowserVersionString";

// Interface identifiers, for the handlers' QueryInterface.
inline constexpr GUID IID_ENVIRONMENT_COMPLETED{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Each constant must equal the runtime's identifier for its interface byte for byte; a mismatch
// makes QueryInterface report the interface as missing.
inline constexpr GUID IID_CONTROLLER_COMPLETED{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID IID_SCRIPT_ADDED{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID IID_NAVIGATION_STARTING{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID IID_NAVIGATION_COMPLETED{0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID IID_PERMISSION_REQUESTED{0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID IID_NEW_WINDOW_REQUESTED{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID IID_PROCESS_FAILED{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID IID_WEB_MESSAGE_RECEIVED{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID IID_WEB_RESOURCE_REQUESTED{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID IID_PRINT_COMPLETED{0x8fd80075, 0xed08, 0x42db, {0x85, 0x70, 0xf5, 0xd1, 0x49, 0x77, 0x46, 0x1e}};
// The later interfaces the host asks the runtime's objects for.
inline constexpr GUID IID_WEB_VIEW_16{0x0eb34dc9, 0x9f91, 0x41e1, {0x86, 0x39, 0x95, 0xcd, 0x59, 0x43, 0x90, 0x6b}};
// A runtime without this interface fails QueryInterface for it, which is how an environment too
// old to make print settings shows up.
inline constexpr GUID IID_ENVIRONMENT_6{0xe59ee362, 0xacbd, 0x4857, {0x9a, 0x8e, 0xd3, 0x64, 0x4d, 0x94, 0x59, 0xa9}};
// Asked of the settings that CreatePrintSettings returns, because put_PrinterName is only declared
// on the second settings interface.
inline constexpr GUID IID_PRINT_SETTINGS_2{0xca7f0e1f, 0x3484, 0x41d1, {0x8c, 0x1a, 0x65, 0xcd, 0x44, 0xa6, 0x3f, 0x8d}};

}  // namespace zelmo::framework::webview2::abi

#pragma GCC diagnostic pop
