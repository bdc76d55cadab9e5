#pragma once
// A toplevel window holding one web view, built from a WindowSpec.

#include "framework/facility.hpp"
#include "framework/window_description.hpp"

#include <memory>
#include <span>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

struct WebWindowParts {
  WebKitWebContext* context;                             // shared profile and built-in scheme
  GdkPixbuf* icon;                                       // may be null
  std::span<const std::unique_ptr<Facility>> facilities;  // their page channel and scripts
  bool report_load_finished;                             // "load-finished <ns>" on stderr
  WebKitWebView* ready_view = nullptr;  // a view from new_web_view whose web process to take over; null: none
  bool developer_tools = false;         // a locked-down window keeps WebKit's menu and inspector
  // The page a locked-down window on a service's address shows while that service can't be
  // reached (a Brotli stream keyed LOAD_FAILURE_PAGE_KEY); none: the engine's error page.
  std::span<const config::EmbeddedFile> load_failure_content = {};
};

// A web view in `context` with the facilities' page channel, in no window yet. Floating.
WebKitWebView* new_web_view(WebKitWebContext* context, std::span<const std::unique_ptr<Facility>> facilities);

struct BuiltWebWindow {
  GtkWidget* window;   // belongs to GTK; destroying it destroys the web view
  WebKitWebView* view;
};

// Builds the window, starts loading its content and shows it (when the description says so).
BuiltWebWindow build_web_window(const WindowSpec& description, const WebWindowParts& parts);

}  // namespace zelmo::framework::gtk
