#pragma once
// The file chooser a till's page opens (<input type=file>) in kiosk mode: it shows the
// user's own folders and nothing else of the machine.

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// From now on `view`'s pages choose files in a chooser that opens in the home folder, shows
// no places (no "Otras ubicaciones", no file system, no drives, no recent files), goes back to the home folder whenever it is led out of it (the path bar, a
// typed folder) and refuses a file outside it, however it was named. Main thread.
void keep_uploads_at_home(WebKitWebView* view);

}  // namespace zelmo::framework::gtk
