// Kiosk mode: the window covers the screen it is on and stays there. Closing requests from
// the window manager (alt+F4, its menu) are refused with one "[quiosco]" line; the
// application's own ends destroy the window directly and are not affected. The window keeps
// above the others on every desktop; hidden (minimized, "show desktop", another desktop) it
// shows itself again; a screen that changes size or turns has the window fitted to it anew.
#include "framework/gtk/kiosk_window.hpp"

#include "framework/gtk/kiosk_file_chooser.hpp"
#include "framework/gtk/kiosk_input.hpp"
#include "framework/gtk/screen_kept_on.hpp"
#include "framework/gtk/signal.hpp"
#include "platform/console.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* SCREEN_KEPT_ON_KEY = "zelmo-screen-kept-on";
constexpr const char* KEPT_IN_VIEW_KEY = "zelmo-kiosk-kept-in-view";
// How often a hidden window asks to be shown again, until it is.
constexpr guint RESTORE_INTERVAL_MS = 200;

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

// What keeps the window in view: the timer that shows a hidden window again and the screen
// it follows. Lives as long as the window; its end stops both.
class KeptInView {
 public:
  explicit KeptInView(GtkWindow* window) : window_(window) {
    screen_ = gtk_window_get_screen(window);
    g_object_ref(screen_);
    size_changed_ = connect_signal(screen_, "size-changed", on_screen_changed, this);
    monitors_changed_ = connect_signal(screen_, "monitors-changed", on_screen_changed, this);
  }
  ~KeptInView() {
    if (restore_timer_ != 0) g_source_remove(restore_timer_);
    g_signal_handler_disconnect(screen_, size_changed_);
    g_signal_handler_disconnect(screen_, monitors_changed_);
    g_object_unref(screen_);
  }
  KeptInView(const KeptInView&) = delete;
  KeptInView& operator=(const KeptInView&) = delete;

  void set_mapped(bool mapped) {
    unmapped_ = !mapped;
    if (unmapped_) restore_soon();
  }

  // Another window covers this one whole: raised again, once, unless it is one of the
  // application's own (a question, the upload chooser), which belong over it.
  void set_obscured(bool obscured) {
    if (obscured && !own_window_shown()) gtk_window_present(window_);
  }

  // Shows the window again while something keeps it hidden, asking again now and then: the
  // window manager may be busy hiding it (all windows for "show desktop") when first asked.
  void restore_soon() {
    if (restore_timer_ == 0) restore_timer_ = g_timeout_add(RESTORE_INTERVAL_MS, restore_tick, this);
  }

 private:
  bool hidden() const {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window == nullptr) return false;
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    return unmapped_ || (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
  }

  bool own_window_shown() const {
    GList* toplevels = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      auto* other = GTK_WINDOW(item->data);
      shown = shown || (other != window_ && gtk_window_get_window_type(other) == GTK_WINDOW_TOPLEVEL &&
                        gtk_widget_get_visible(GTK_WIDGET(other)));
    }
    g_list_free(toplevels);
    return shown;
  }

  static gboolean restore_tick(gpointer data) {
    auto* self = static_cast<KeptInView*>(data);
    if (!gtk_widget_get_visible(GTK_WIDGET(self->window_)) || !self->hidden()) {
      self->restore_timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    gtk_window_deiconify(self->window_);
    gtk_window_present(self->window_);
    return G_SOURCE_CONTINUE;
  }

  // A new size or turn of the screen: full screen again, over what the screen is now.
  static void on_screen_changed(GdkScreen*, gpointer data) {
    auto* window = static_cast<KeptInView*>(data)->window_;
    gtk_window_unfullscreen(window);
    gtk_window_fullscreen(window);
  }

  GtkWindow* window_;
  GdkScreen* screen_;
  gulong size_changed_ = 0;
  gulong monitors_changed_ = 0;
  guint restore_timer_ = 0;
  bool unmapped_ = false;
};

KeptInView* kept_in_view(GtkWidget* window) {
  return static_cast<KeptInView*>(g_object_get_data(G_OBJECT(window), KEPT_IN_VIEW_KEY));
}

// The window manager took something away the window keeps: give it back.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  auto* window = GTK_WINDOW(widget);
  const GdkWindowState lost = static_cast<GdkWindowState>(event->changed_mask & ~event->new_window_state);
  const GdkWindowState gained = static_cast<GdkWindowState>(event->changed_mask & event->new_window_state);
  if ((lost & GDK_WINDOW_STATE_FULLSCREEN) != 0) gtk_window_fullscreen(window);
  if ((lost & GDK_WINDOW_STATE_ABOVE) != 0) gtk_window_set_keep_above(window, TRUE);
  if ((lost & GDK_WINDOW_STATE_STICKY) != 0) gtk_window_stick(window);
  if ((gained & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0) {
    if (auto* kept = kept_in_view(widget)) kept->restore_soon();
  }
  return FALSE;
}

// The window manager unmaps a window it hides (minimized, "show desktop", another desktop);
// the application hiding or closing the window unmaps it too, and then it stays hidden.
gboolean on_unmap(GtkWidget* widget, GdkEvent*, gpointer) {
  if (auto* kept = kept_in_view(widget)) kept->set_mapped(false);
  return FALSE;
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  if (auto* kept = kept_in_view(widget)) kept->set_mapped(true);
  return FALSE;
}

gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer) {
  if (auto* kept = kept_in_view(widget)) kept->set_obscured(event->state == GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

void drop_smallest_size(GtkWidget* widget, gpointer) {
  gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, nullptr, static_cast<GdkWindowHints>(0));
  gtk_window_set_resizable(GTK_WINDOW(widget), TRUE);
}

void keep_in_view(GtkWidget* widget) {
  auto* window = GTK_WINDOW(widget);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_object_set_data_full(G_OBJECT(widget), KEPT_IN_VIEW_KEY, new KeptInView(window),
                         +[](gpointer data) { delete static_cast<KeptInView*>(data); });
  connect_signal(widget, "window-state-event", on_window_state, nullptr);
  connect_signal(widget, "unmap-event", on_unmap, nullptr);
  connect_signal(widget, "map-event", on_map, nullptr);
  connect_signal(widget, "visibility-notify-event", on_visibility, nullptr);
}

}  // namespace

void make_kiosk_window(GtkWidget* window, WebKitWebView* view, const KioskRules& rules) {
  auto* toplevel = GTK_WINDOW(window);
  gtk_window_set_decorated(toplevel, FALSE);
  // Whatever the screen, the window is as large as it: no smallest size of its own. The
  // window's size rules may come after this; they reach the window manager only once the
  // window is realized, so they are dropped there.
  drop_smallest_size(window, nullptr);
  connect_signal(window, "realize", drop_smallest_size, nullptr);
  gtk_window_fullscreen(toplevel);
  keep_in_view(window);
  connect_signal(window, "delete-event", refuse_close, nullptr);
  if (rules.hide_pointer) hide_pointer(window, view);
  connect_signal(window, "map-event", keep_screen_on_while_mapped, nullptr);
  keep_scans_whole(view);
  keep_uploads_at_home(view);
}

}  // namespace zelmo::framework::gtk
