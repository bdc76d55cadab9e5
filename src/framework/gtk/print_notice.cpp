// The notice is a window of its own that the window manager never gives the keyboard to (a
// popup), kept over the foot of the till's window: the page under it keeps every key and
// every click outside the strip.
#include "framework/gtk/print_notice.hpp"

#include "framework/gtk/signal.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <initializer_list>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* NOTICE_KEY = "zelmo-print-notice";
constexpr const char* NOTICE_STYLE =
    "#zelmo-print-notice { background-color: #b45309; }"
    "#zelmo-print-notice-text { color: #ffffff; font-size: 18px; }";
constexpr int PADDING = 16;
constexpr int MARGIN = 24;
constexpr int WIDEST = 760;

// The one notice of a window, and its end.
struct Notice {
  GtkWidget* popup = nullptr;
  GtkWidget* label = nullptr;
  guint hide_timer = 0;

  ~Notice() {
    if (hide_timer != 0) g_source_remove(hide_timer);
    gtk_widget_destroy(popup);
  }
};

gboolean hide_notice(gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  notice->hide_timer = 0;
  gtk_widget_hide(notice->popup);
  return G_SOURCE_REMOVE;
}

gboolean close_on_click(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* notice = static_cast<Notice*>(data);
  if (notice->hide_timer != 0) g_source_remove(notice->hide_timer);
  hide_notice(notice);
  return TRUE;
}

Notice* notice_of(GtkWidget* window) {
  if (auto* notice = static_cast<Notice*>(g_object_get_data(G_OBJECT(window), NOTICE_KEY))) return notice;
  auto* notice = new Notice{};
  notice->popup = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWindow* popup = GTK_WINDOW(notice->popup);
  gtk_window_set_title(popup, PRINT_NOTICE_TITLE);
  gtk_window_set_transient_for(popup, GTK_WINDOW(window));
  gtk_window_set_type_hint(popup, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_accept_focus(popup, FALSE);
  gtk_window_set_focus_on_map(popup, FALSE);
  gtk_widget_set_can_focus(notice->popup, FALSE);

  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_name(box, "zelmo-print-notice");
  notice->label = gtk_label_new(nullptr);
  gtk_widget_set_name(notice->label, "zelmo-print-notice-text");
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, NOTICE_STYLE, -1, nullptr);
  for (GtkWidget* styled : {box, notice->label}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(styled), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(style);
  gtk_label_set_line_wrap(GTK_LABEL(notice->label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(notice->label), 0.0F);
  gtk_widget_set_margin_start(notice->label, PADDING);
  gtk_widget_set_margin_end(notice->label, PADDING);
  gtk_widget_set_margin_top(notice->label, PADDING);
  gtk_widget_set_margin_bottom(notice->label, PADDING);
  gtk_container_add(GTK_CONTAINER(box), notice->label);
  gtk_container_add(GTK_CONTAINER(notice->popup), box);
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
  connect_signal(box, "button-press-event", close_on_click, notice);
  gtk_widget_show_all(box);

  g_object_set_data_full(G_OBJECT(window), NOTICE_KEY, notice, +[](gpointer data) { delete static_cast<Notice*>(data); });
  return notice;
}

// Over the foot of the window, centred, as wide as the text needs up to WIDEST.
void place(Notice* notice, GtkWidget* window) {
  GdkWindow* below = gtk_widget_get_window(window);
  if (below == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(below, &x, &y);
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  const int notice_width = std::max(1, std::min(WIDEST, width - 2 * MARGIN));
  gtk_widget_set_size_request(notice->label, notice_width - 2 * PADDING, -1);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(notice->popup, nullptr, &size);
  gtk_window_resize(GTK_WINDOW(notice->popup), size.width, size.height);
  gtk_window_move(GTK_WINDOW(notice->popup), x + (width - size.width) / 2, y + height - size.height - MARGIN);
}

}  // namespace

void show_print_notice(GtkWidget* window, const std::string& text) {
  Notice* notice = notice_of(window);
  gtk_label_set_text(GTK_LABEL(notice->label), text.c_str());
  place(notice, window);
  if (notice->hide_timer != 0) g_source_remove(notice->hide_timer);
  notice->hide_timer = g_timeout_add_seconds(NOTICE_SECONDS, hide_notice, notice);
  gtk_widget_show(notice->popup);
}

}  // namespace zelmo::framework::gtk
