#include "framework/gtk/script_dialogs.hpp"

#include "framework/gtk/signal.hpp"

#include <webkit2/webkit2.h>

namespace zelmo::framework::gtk {
namespace {

gboolean answer_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      break;  // no text given: prompt() returns null, as when its dialog is cancelled
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // The page goes where it (or the shell) sent it; only a person's close is asked about.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
  }
  return TRUE;  // handled: WebKit shows nothing
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view) { connect_signal(view, "script-dialog", answer_script_dialog, nullptr); }

}  // namespace zelmo::framework::gtk
