#pragma once
// Keyboard input of a till's pages in kiosk mode: a barcode scanner types like a keyboard, so
// nothing between the keys and the page may hold typed characters back.

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// From now on ctrl+shift+U never reaches `view`'s input method: there it starts entering a
// character by its code, which takes in every digit and letter a-f typed after it (a whole
// scan) and its Return. Dead keys and composed accents still work. Main thread.
void keep_scans_whole(WebKitWebView* view);

}  // namespace zelmo::framework::gtk
