#include "framework/gtk/message_dialog_gtk.hpp"

#include "framework/gtk/dialog_key_guard.hpp"
#include "framework/gtk/signal.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace zelmo::framework::gtk {
namespace {

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info:
      return GTK_MESSAGE_INFO;
    case DialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::Error:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_OTHER;
}

// Button labels are mnemonic in GTK; a caller's "_" must show as itself.
std::string literal_label(const std::string& label) {
  std::string out;
  for (const char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answered = static_cast<std::function<void(DialogAnswer)>*>(data);
  const bool accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
  auto callback = std::move(*answered);
  // Destroying the dialog frees `answered`, so it was moved out first.
  gtk_widget_destroy(reinterpret_cast<GtkWidget*>(dialog));
  if (callback) callback(accepted ? DialogAnswer::Accepted : DialogAnswer::Rejected);
}

void drop_ownerless_note(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, "mapped without a transient parent") != nullptr) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void present_message_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> answered) {
  const bool custom = dialog.accept_label.has_value() || dialog.reject_label.has_value();
  GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(dialog.kind),
                                             custom ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", dialog.text.c_str());
  auto* box = reinterpret_cast<GtkDialog*>(widget);
  auto* window = reinterpret_cast<GtkWindow*>(widget);
  if (custom) {
    if (dialog.reject_label) gtk_dialog_add_button(box, literal_label(*dialog.reject_label).c_str(), GTK_RESPONSE_REJECT);
    if (dialog.accept_label) {
      gtk_dialog_add_button(box, literal_label(*dialog.accept_label).c_str(), GTK_RESPONSE_ACCEPT);
    } else {
      gtk_dialog_add_button(box, g_dgettext("gtk30", "_OK"), GTK_RESPONSE_OK);
    }
  }
  // A question (a button of the caller's own to accept: install, close, discard) has no
  // default, so Return picks nothing; the person clicks a button, or moves to one with Tab.
  // A notice's OK is its default. Escape and closing the window reject.
  const bool question = dialog.accept_label.has_value();
  if (!question) gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
  gtk_window_set_title(window, dialog.title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, FALSE);

  auto* data = new std::function<void(DialogAnswer)>(std::move(answered));
  connect_signal(widget, "response", on_response, data, delete_closure_data<std::function<void(DialogAnswer)>>);
  guard_dialog_keys(widget);
  gtk_widget_show_all(widget);
  // Showing a dialog focuses its first button, which Return or space would then press: a
  // question starts with none.
  if (question) gtk_window_set_focus(window, nullptr);
  gtk_window_present(window);
}

void quiet_ownerless_dialog_notes() {
  g_log_set_handler("Gtk", G_LOG_LEVEL_MESSAGE, drop_ownerless_note, nullptr);
}

}  // namespace zelmo::framework::gtk
