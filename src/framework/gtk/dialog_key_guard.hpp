#pragma once
// Keeps a dialog from being answered by keys no one meant for it: those of its first second
// and those of a burst (a barcode scanner's), as framework/deliberate_keys.hpp rules. Every
// other key press reaches the dialog as it was typed, a burst's length late; clicks are
// never held back. Each run of ignored keys is one "[dialogo]" line on standard error.

typedef struct _GtkWidget GtkWidget;

namespace zelmo::framework::gtk {

// Guards the toplevel dialog `dialog` for as long as it lives. Main thread; before it is shown.
void guard_dialog_keys(GtkWidget* dialog);

}  // namespace zelmo::framework::gtk
