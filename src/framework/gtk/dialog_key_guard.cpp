#include "framework/gtk/dialog_key_guard.hpp"

#include "framework/deliberate_keys.hpp"
#include "framework/gtk/signal.hpp"
#include "platform/console.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* GUARD_KEY = "zelmo-dialog-key-guard";

struct KeyGuard {
  GtkWidget* dialog = nullptr;
  DeliberateKeys keys;
  bool shown = false;
  guint32 shown_at = 0;          // in the clock of the key events' times
  GdkEvent* held = nullptr;      // the press that counts unless another follows too closely
  bool delivering = false;       // a held press on its way to the dialog, not to be judged again
  guint quiet_timer = 0;
  bool ended = false;

  // Once the dialog is answered nothing more reaches it; what it ignored is reported.
  void end() {
    if (quiet_timer != 0) g_source_remove(quiet_timer);
    quiet_timer = 0;
    report_ignored();
    if (held != nullptr) gdk_event_free(held);
    held = nullptr;
    ended = true;
  }

  void report_ignored() {
    const int ignored = keys.take_ignored();
    if (ignored == 0) return;
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    // The keys themselves are never written: a wedge reader may type a card's number.
    platform::console_write(platform::ConsoleStream::Error,
                            "[dialogo] \xC2\xAB" + std::string(title != nullptr ? title : "") + "\xC2\xBB ignor\xC3\xB3 " +
                                std::to_string(ignored) + (ignored == 1 ? " tecla" : " teclas") +
                                " (en su primer segundo o en r\xC3\xA1" "faga, como las de un lector de c\xC3\xB3" "digos)\n");
    platform::console_flush(platform::ConsoleStream::Error);
  }

  // The press may answer the dialog, whose end frees this guard: the dialog is kept until
  // the press has been dealt with, and nothing of the guard is touched after that.
  void deliver(GdkEvent* event) {
    GtkWidget* kept = GTK_WIDGET(g_object_ref(dialog));
    delivering = true;
    gtk_main_do_event(event);
    delivering = false;
    gdk_event_free(event);
    g_object_unref(kept);
  }
};

// The time the dialog showed, in the clock of its key events: the X server's on X11; the
// monotonic clock in milliseconds elsewhere (Wayland compositors stamp events with it).
guint32 now_in_event_clock(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* window = gtk_widget_get_window(widget); window != nullptr && GDK_IS_X11_WINDOW(window)) {
    return gdk_x11_get_server_time(window);
  }
#endif
  return static_cast<guint32>(g_get_monotonic_time() / 1000);
}

gboolean note_shown(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& guard = *static_cast<KeyGuard*>(data);
  if (!guard.shown) {
    guard.shown = true;
    guard.shown_at = now_in_event_clock(widget);
  }
  return FALSE;
}

gboolean on_quiet(gpointer data) {
  auto& guard = *static_cast<KeyGuard*>(data);
  guard.quiet_timer = 0;
  guard.report_ignored();
  if (guard.keys.quiet() && guard.held != nullptr) {
    GdkEvent* held = guard.held;
    guard.held = nullptr;
    guard.deliver(held);  // may answer the dialog, which ends the guard
  }
  return G_SOURCE_REMOVE;
}

gboolean judge_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& guard = *static_cast<KeyGuard*>(data);
  if (guard.delivering) return FALSE;
  if (guard.ended) return TRUE;
  if (!guard.shown) {
    guard.keys.press(std::chrono::milliseconds(-1));  // counted as ignored
    return TRUE;
  }
  // The event clock is 32 bits of milliseconds and wraps; a dialog lives far shorter.
  const auto since_shown = static_cast<std::int32_t>(event->time - guard.shown_at);
  const auto outcome = guard.keys.press(std::chrono::milliseconds(since_shown));
  GdkEvent* earlier = guard.held;
  guard.held = outcome.hold ? gdk_event_copy(reinterpret_cast<GdkEvent*>(event)) : nullptr;
  if (guard.quiet_timer != 0) g_source_remove(guard.quiet_timer);
  // Low priority: key events already waiting are judged before the quiet is taken for one.
  guard.quiet_timer = g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(KeyTiming{}.burst_gap.count()), on_quiet,
                                         &guard, nullptr);
  if (earlier != nullptr) {
    if (outcome.held_is_deliberate) {
      guard.deliver(earlier);  // may answer the dialog, which ends the guard
    } else {
      gdk_event_free(earlier);
    }
  }
  return TRUE;
}

}  // namespace

void guard_dialog_keys(GtkWidget* dialog) {
  auto* guard = new KeyGuard;
  guard->dialog = dialog;
  g_object_set_data_full(G_OBJECT(dialog), GUARD_KEY, guard, +[](gpointer data) { delete static_cast<KeyGuard*>(data); });
  connect_signal(dialog, "destroy", +[](GtkWidget*, gpointer data) { static_cast<KeyGuard*>(data)->end(); }, guard);
  connect_signal(dialog, "map-event", note_shown, guard);
  connect_signal(dialog, "key-press-event", judge_key_press, guard);
}

}  // namespace zelmo::framework::gtk
