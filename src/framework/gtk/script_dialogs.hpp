#pragma once
// A page's script dialogs (alert, confirm, prompt, and the question before it is left) never
// open WebKit's own windows over a till: each is answered at once, as if dismissed.

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// For as long as `view` lives: alert returns, confirm answers false, prompt answers null,
// and a page that asks before it is left is left (the shell's own close asks the person
// itself: close_confirmation.hpp, connected before this). Main thread.
void answer_script_dialogs(WebKitWebView* view);

}  // namespace zelmo::framework::gtk
