#include "framework/gtk/web_window.hpp"

#include "framework/gtk/builtin_scheme.hpp"
#include "framework/gtk/kiosk_window.hpp"
#include "framework/gtk/locked_down_view.hpp"
#include "framework/gtk/page_channel.hpp"
#include "framework/gtk/signal.hpp"
#include "framework/gtk/silent_printing.hpp"
#include "framework/gtk/web_origin.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace zelmo::framework::gtk {
namespace {

GtkWindow* as_window(GtkWidget* widget) { return reinterpret_cast<GtkWindow*>(widget); }

// Pages may not open windows of their own (window.open, target="_blank").
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Startup measurements (bench/) read this line; it is only written when asked for.
void report_load_finished(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(stderr, "load-finished %lld\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stderr);
}

std::string content_url(const WindowContent& content) {
  if (const auto* page = std::get_if<BuiltinPage>(&content)) return builtin_url(page->path);
  return std::get<ExternalUrl>(content).url;
}

void apply_size_rules(GtkWindow* window, GtkWidget* view, const WindowSpec& description) {
  const int width = description.inner_size.width;
  const int height = description.inner_size.height;
  if (!description.resizable) {
    // A fixed window takes its size from its content's request; GTK then pins the
    // minimum and maximum size hints to it.
    gtk_widget_set_size_request(view, width, height);
  }
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, description.resizable ? TRUE : FALSE);

  GdkGeometry geometry{};
  int hints = 0;
  if (description.min_inner_size) {
    geometry.min_width = description.min_inner_size->width;
    geometry.min_height = description.min_inner_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (description.max_inner_size) {
    geometry.max_width = description.max_inner_size->width;
    geometry.max_height = description.max_inner_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

constexpr const char* PREPARED_VIEW_KEY = "zelmo-prepared-view";

// A new view in the web process `prepared` started, with a history of its own: the page
// `prepared` was started on is no entry of it, so no "back" can ever lead there. `prepared`
// is kept until the new view shows its first page, so its process can't end before then.
WebKitWebView* view_in_process_of(WebKitWebView* prepared, std::span<const std::unique_ptr<Facility>> facilities) {
  auto* web_view = reinterpret_cast<WebKitWebView*>(webkit_web_view_new_with_related_view(prepared));
  install_page_channel(webkit_web_view_get_user_content_manager(web_view), facilities);
  g_object_set_data_full(G_OBJECT(web_view), PREPARED_VIEW_KEY, g_object_ref(prepared), g_object_unref);
  auto release_prepared = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), PREPARED_VIEW_KEY, nullptr);
  };
  connect_signal(web_view, "load-changed", release_prepared, nullptr);
  return web_view;
}

}  // namespace

WebKitWebView* new_web_view(WebKitWebContext* context, std::span<const std::unique_ptr<Facility>> facilities) {
  auto* web_view = reinterpret_cast<WebKitWebView*>(webkit_web_view_new_with_context(context));
  install_page_channel(webkit_web_view_get_user_content_manager(web_view), facilities);
  return web_view;
}

BuiltWebWindow build_web_window(const WindowSpec& description, const WebWindowParts& parts) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = as_window(widget);
  gtk_window_set_title(window, description.title.c_str());
  gtk_window_set_decorated(window, description.decorations ? TRUE : FALSE);
  if (parts.icon != nullptr) gtk_window_set_icon(window, parts.icon);
  if (description.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(window, description.focus ? TRUE : FALSE);

  WebKitWebView* web_view = parts.ready_view != nullptr ? view_in_process_of(parts.ready_view, parts.facilities)
                                                       : new_web_view(parts.context, parts.facilities);
  auto* view = reinterpret_cast<GtkWidget*>(web_view);
  connect_signal(view, "create", refuse_new_window, nullptr);
  if (parts.report_load_finished) connect_signal(view, "load-changed", report_load_finished, nullptr);
  const std::string url = content_url(description.content);
  if (description.locked_down) {
    lock_down_web_view(widget, web_view,
                       LockDownRules{origin_of(url), parts.developer_tools, description.allowed_permissions});
  } else {
    // WebKitGTK has no zoom key bindings of its own, so with zoom hot keys off there is
    // nothing to intercept; the page stays at 100 %.
    webkit_web_view_set_zoom_level(web_view, 1.0);
  }

  if (description.kiosk) make_kiosk_window(widget, web_view, KioskRules{description.hide_pointer});
  if (description.silent_printing) print_silently(web_view, *description.silent_printing);

  gtk_container_add(reinterpret_cast<GtkContainer*>(widget), view);
  apply_size_rules(window, view, description);
  if (description.maximized) gtk_window_maximize(window);

  webkit_web_view_load_uri(web_view, url.c_str());
  if (description.visible) {
    gtk_widget_show_all(widget);
    if (description.focus) {
      gtk_widget_grab_focus(view);
      gtk_window_present(window);
    }
  }
  return BuiltWebWindow{widget, web_view};
}

}  // namespace zelmo::framework::gtk
