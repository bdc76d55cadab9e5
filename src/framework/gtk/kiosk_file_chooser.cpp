// WebKit's own chooser is a plain GtkFileChooserDialog over the whole machine; in kiosk mode
// the view's "run-file-chooser" is answered here instead, with one held to the home folder.
#include "framework/gtk/kiosk_file_chooser.hpp"

#include "framework/gtk/signal.hpp"
#include "platform/console.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace zelmo::framework::gtk {
namespace {

// Whether `path` names the home folder or something inside it (by its canonical name: ".."
// can't lead out).
bool inside_home(const char* path) {
  if (path == nullptr) return false;
  gchar* canonical = g_canonicalize_filename(path, nullptr);
  gchar* home = g_canonicalize_filename(g_get_home_dir(), nullptr);
  GFile* file = g_file_new_for_path(canonical);
  GFile* home_folder = g_file_new_for_path(home);
  const bool inside = g_file_equal(file, home_folder) || g_file_has_prefix(file, home_folder);
  g_object_unref(home_folder);
  g_object_unref(file);
  g_free(home);
  g_free(canonical);
  return inside;
}

// The sidebar of places (the chooser's own child) leads out of the home folder ("Otras
// ubicaciones", the file system, mounted drives) and is hidden; the path bar and the list of
// files remain, and so does every folder inside the home folder.
void hide_places(GtkWidget* widget, gpointer) {
  if (GTK_IS_PLACES_SIDEBAR(widget)) {
    auto* sidebar = GTK_PLACES_SIDEBAR(widget);
    gtk_places_sidebar_set_show_other_locations(sidebar, FALSE);
    gtk_places_sidebar_set_show_enter_location(sidebar, FALSE);
    gtk_places_sidebar_set_local_only(sidebar, TRUE);
    gtk_widget_set_no_show_all(widget, TRUE);
    gtk_widget_hide(widget);
    return;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), hide_places, nullptr);
}

void back_home_if_outside(GtkFileChooser* chooser, gpointer) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  if (folder != nullptr && !inside_home(folder)) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  g_free(folder);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* chosen = gtk_file_chooser_get_filenames(chooser);
    std::vector<std::string> paths;
    bool all_inside = chosen != nullptr;
    for (GSList* item = chosen; item != nullptr; item = item->next) {
      const auto* path = static_cast<const char*>(item->data);
      all_inside = all_inside && inside_home(path);
      paths.emplace_back(path);
    }
    g_slist_free_full(chosen, g_free);
    if (!all_inside) {
      // The chooser stays open, back in the home folder, for a file of the user's own.
      platform::console_write(platform::ConsoleStream::Error,
                              "[quiosco] archivo rechazado: solo se suben archivos de la carpeta personal\n");
      platform::console_flush(platform::ConsoleStream::Error);
      gtk_file_chooser_unselect_all(chooser);
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
      return;
    }
    std::vector<const gchar*> names;
    for (const auto& path : paths) names.push_back(path.c_str());
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean run_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Elegir un archivo", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancelar", GTK_RESPONSE_CANCEL, "_Abrir", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
  }
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  hide_places(dialog, nullptr);
  connect_signal(dialog, "current-folder-changed", back_home_if_outside, nullptr);
  connect_signal(dialog, "response", on_response, g_object_ref(request),
                 +[](gpointer data, GClosure*) { g_object_unref(data); });
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void keep_uploads_at_home(WebKitWebView* view) { connect_signal(view, "run-file-chooser", run_chooser, nullptr); }

}  // namespace zelmo::framework::gtk
