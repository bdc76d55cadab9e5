#pragma once
// The lock-down of a window's web view for a shop's till: its pages stay on one origin and
// reach nothing around them (no WebKit menu or tools, no zoom, no history gestures, no
// downloads, no dropped files, no permission granted but those the rules name).

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

struct LockDownRules {
  std::string allowed_origin;    // as origin_of gives it; the top frame shows nothing else
  bool developer_tools = false;  // leaves WebKit's menu and inspector in (development builds)
  std::vector<std::string> allowed_permissions;  // granted by name; every other is denied
};

// Applies `rules` to `view`, shown in the toplevel `window`, for as long as both live.
// Main thread; before the view's first load.
void lock_down_web_view(GtkWidget* window, WebKitWebView* view, const LockDownRules& rules);

// Cancels every download a page of `context` starts, before anything is written.
void refuse_downloads(WebKitWebContext* context);

}  // namespace zelmo::framework::gtk
