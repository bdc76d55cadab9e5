#pragma once
// A window whose service can't be reached shows a page of the shell's own in place of a blank
// window or the engine's error page, tries the address that failed again by itself, and
// returns to it once it answers.

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

struct LoadFailureRules {
  std::string origin;  // as origin_of gives it: only the top frame's pages of this origin
  std::string page;    // the page's HTML, with LOAD_FAILURE_TIME_MARK where the time goes
};

// Watches `view`'s top-frame loads for as long as it lives. Main thread; connect after the
// lock-down, whose refusals of other origins come first.
void show_load_failures(WebKitWebView* view, LoadFailureRules rules);

}  // namespace zelmo::framework::gtk
