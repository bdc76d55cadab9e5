#pragma once
// How a silent print request ended, as the shop hears of it: one "[impresion]" line, the
// page's "zelmo-impresion" event, and a notice over the window when the receipt did not go
// out and the page did not take the matter in hand.

#include <functional>
#include <string>

#include <glib-object.h>

typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

struct PrintOutcome {
  enum class State { Sent, Waiting, NotPrinted };
  State state = State::Sent;
  std::string printer;  // the queue's name, or the name asked for; empty for a default not found
  std::string reason;   // Spanish, for the page and the notice; empty when sent
  std::string line;     // the "[impresion]" line's text, without its tag
};

// A view that may be gone by the time an outcome is known.
class WeakView {
 public:
  explicit WeakView(WebKitWebView* view);
  ~WeakView();
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;
  // A new reference to the view (g_object_unref it), or null once it is gone.
  WebKitWebView* get();

 private:
  GWeakRef ref_;
};

// Writes the line; then, while the view lives, dispatches the event on its page and, for an
// outcome other than Sent that the page did not prevent, shows the notice. Main thread.
void report_print_outcome(WeakView& view, const PrintOutcome& outcome);

// Follows the job just sent to `queue` at the print server (in the background) until it has
// printed, waits on a stopped printer, or ended without printing, and hands the outcome to
// `done` on the main thread.
void follow_print_job(const std::string& queue, std::function<void(PrintOutcome)> done);

}  // namespace zelmo::framework::gtk
