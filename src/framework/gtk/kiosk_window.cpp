// Kiosk mode: the window covers the screen and stays there. Closing requests from the window
// manager (alt+F4, its menu) are refused with one "[quiosco]" line; the application's own
// ends destroy the window directly and are not affected.
#include "framework/gtk/kiosk_window.hpp"

#include "framework/gtk/screen_kept_on.hpp"
#include "framework/gtk/signal.hpp"
#include "platform/console.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* SCREEN_KEPT_ON_KEY = "zelmo-screen-kept-on";

// The cursor every element of every page shows; a user sheet's !important beats the page's.
constexpr const char* NO_POINTER_STYLE = "*, *::before, *::after { cursor: none !important; }";

gboolean refuse_close(GtkWidget*, GdkEvent*, gpointer) {
  platform::console_write(platform::ConsoleStream::Error,
                          "[quiosco] cierre de la ventana rechazado: en modo quiosco solo la cierra el administrador\n");
  platform::console_flush(platform::ConsoleStream::Error);
  return TRUE;
}

void set_blank_cursor(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return;
  GdkCursor* blank = gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_BLANK_CURSOR);
  gdk_window_set_cursor(window, blank);
  g_object_unref(blank);
}

void hide_pointer_on_realize(GtkWidget* widget, gpointer) { set_blank_cursor(widget); }

void hide_pointer(GtkWidget* window, WebKitWebView* view) {
  // The page sets its own cursors over the view as the pointer moves, so the pages are told
  // to have none; the window's own cursor covers whatever the view leaves uncovered.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(NO_POINTER_STYLE, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  connect_signal(window, "realize", hide_pointer_on_realize, nullptr);
  connect_signal(view, "realize", hide_pointer_on_realize, nullptr);
}

// The screen stays on from the moment the window shows until it is gone.
void keep_screen_on_while_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  if (g_object_get_data(G_OBJECT(window), SCREEN_KEPT_ON_KEY) != nullptr) return;
  auto* kept = new ScreenKeptOn(gtk_widget_get_display(window));
  g_object_set_data_full(G_OBJECT(window), SCREEN_KEPT_ON_KEY, kept,
                         +[](gpointer data) { delete static_cast<ScreenKeptOn*>(data); });
}

}  // namespace

void make_kiosk_window(GtkWidget* window, WebKitWebView* view, const KioskRules& rules) {
  auto* toplevel = GTK_WINDOW(window);
  gtk_window_set_decorated(toplevel, FALSE);
  gtk_window_fullscreen(toplevel);
  connect_signal(window, "delete-event", refuse_close, nullptr);
  if (rules.hide_pointer) hide_pointer(window, view);
  connect_signal(window, "map-event", keep_screen_on_while_mapped, nullptr);
}

}  // namespace zelmo::framework::gtk
