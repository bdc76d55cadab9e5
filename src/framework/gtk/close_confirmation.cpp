#include "framework/gtk/close_confirmation.hpp"

#include "framework/gtk/message_dialog_gtk.hpp"
#include "framework/gtk/signal.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace zelmo::framework::gtk {
namespace {

constexpr const char* CLOSE_STATE_KEY = "zelmo-close-confirmation";

MessageDialog leave_question() {
  MessageDialog question;
  question.title = "Zelmo POS";
  question.text = "Hay cambios sin guardar en esta p\xC3\xA1gina. \xC2\xBFQuieres salir de Zelmo POS?";
  question.kind = DialogKind::Warning;
  question.accept_label = "Salir";
  question.reject_label = "Seguir en Zelmo POS";
  return question;
}

struct CloseState {
  GtkWidget* window;
  WebKitWebView* view;
  bool close_asked = false;    // a person asked to close; the page has not answered yet
  bool question_open = false;  // the shell's question is up, waiting for them
};

using SharedState = std::shared_ptr<CloseState>;

CloseState& state_of(gpointer data) { return **static_cast<SharedState*>(data); }

// The window manager's close: the page decides first (its "beforeunload"), then the view
// emits "close" or a question.
gboolean ask_page_first(GtkWidget*, GdkEvent*, gpointer data) {
  CloseState& state = state_of(data);
  if (state.question_open) return TRUE;  // already asked; the question is above the window
  state.close_asked = true;
  webkit_web_view_try_close(state.view);
  return TRUE;
}

void close_when_agreed(WebKitWebView*, gpointer data) {
  CloseState& state = state_of(data);
  // A page's own window.close() closes nothing: only a person's request is carried out.
  if (!state.close_asked) return;
  gtk_widget_destroy(state.window);
}

gboolean ask_person_before_leaving(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  CloseState& state = state_of(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM || !state.close_asked) {
    return FALSE;
  }
  state.question_open = true;
  webkit_script_dialog_ref(dialog);
  present_message_dialog(leave_question(), [shared = *static_cast<SharedState*>(data), dialog](DialogAnswer answer) {
    shared->question_open = false;
    const bool leave = answer == DialogAnswer::Accepted;
    // Staying leaves everything as it was: the next close asks again.
    if (!leave) shared->close_asked = false;
    webkit_script_dialog_confirm_set_confirmed(dialog, leave ? TRUE : FALSE);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

}  // namespace

void confirm_close_with_page(GtkWidget* window, WebKitWebView* view) {
  auto* state = new SharedState(std::make_shared<CloseState>(CloseState{window, view}));
  g_object_set_data_full(G_OBJECT(window), CLOSE_STATE_KEY, state, +[](gpointer data) { delete static_cast<SharedState*>(data); });
  connect_signal(window, "delete-event", ask_page_first, state);
  connect_signal(view, "close", close_when_agreed, state);
  connect_signal(view, "script-dialog", ask_person_before_leaving, state);
}

}  // namespace zelmo::framework::gtk
