#pragma once
// A short notice for the person at the till when a receipt did not print: a strip at the foot
// of the window that never blocks it, never takes the keyboard, and goes away by itself.

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace zelmo::framework::gtk {

// The title of the notice's own window (tests find it by this name).
inline constexpr const char* PRINT_NOTICE_TITLE = "Aviso de impresi\xC3\xB3n";

// Shows `text` over the foot of `window` for NOTICE_SECONDS (a newer notice replaces it;
// a click on it closes it). Main thread.
void show_print_notice(GtkWidget* window, const std::string& text);

inline constexpr unsigned NOTICE_SECONDS = 15;

}  // namespace zelmo::framework::gtk
