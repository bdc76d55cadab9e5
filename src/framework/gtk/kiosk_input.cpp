// The view sees a key press before its input method does (WebKit filters keys through the
// input method in the view's own handler, which runs after the ones connected to it), so a
// key dropped here never reaches the input method.
#include "framework/gtk/kiosk_input.hpp"

#include "framework/gtk/signal.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zelmo::framework::gtk {
namespace {

bool starts_code_entry(const GdkEventKey* event) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return false;
  return gdk_keyval_to_lower(event->keyval) == GDK_KEY_u;
}

gboolean drop_code_entry(GtkWidget*, GdkEventKey* event, gpointer) { return starts_code_entry(event) ? TRUE : FALSE; }

}  // namespace

void keep_scans_whole(WebKitWebView* view) {
  connect_signal(view, "key-press-event", drop_code_entry, nullptr);
  connect_signal(view, "key-release-event", drop_code_entry, nullptr);
}

}  // namespace zelmo::framework::gtk
