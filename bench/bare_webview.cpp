// The peer of the splash start-up bench: the least GTK + WebKitGTK program that shows a page
// in a 460 x 280 frameless, centred, fixed-size window. It writes the same
// "load-finished <monotonic ns>" line as zelmo-pos does under ZELMO_BENCH_LOAD_FINISHED.
//
//   bench_bare_webview URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(stderr, "load-finished %lld\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stderr);
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = reinterpret_cast<GtkWindow*>(window);
  gtk_window_set_title(gtk_window, "Bare WebKitGTK");
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_widget_set_size_request(view, 460, 280);
  gtk_window_set_resizable(gtk_window, FALSE);
  gtk_container_add(reinterpret_cast<GtkContainer*>(window), view);
  g_signal_connect_data(view, "load-changed", reinterpret_cast<GCallback>(on_load_changed), nullptr, nullptr,
                        GConnectFlags{});
  g_signal_connect_data(window, "destroy", reinterpret_cast<GCallback>(on_destroy), nullptr, nullptr,
                        GConnectFlags{});
  webkit_web_view_load_uri(reinterpret_cast<WebKitWebView*>(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
