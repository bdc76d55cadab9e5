// A job's outcome, read from the print server after WebKit has handed the job over, and told
// to the log, the page and the person at the till. The page only ever receives an event: the
// shell evaluates a fixed script whose every value is JSON-escaped, and exposes nothing the
// page could call.
#include "framework/gtk/print_outcome.hpp"

#include "framework/gtk/background_work.hpp"
#include "framework/gtk/print_notice.hpp"
#include "framework/gtk/silent_printing.hpp"
#include "platform/console.hpp"
#include "platform/printer_queues.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace zelmo::framework::gtk {
namespace {

// A job still on its way is read again this often, this many times, before it counts as sent.
constexpr guint FOLLOW_INTERVAL_MS = 500;
constexpr int FOLLOW_READS = 30;
constexpr std::chrono::seconds READ_LIMIT{20};

const char* state_word(PrintOutcome::State state) {
  switch (state) {
    case PrintOutcome::State::Sent: return "enviada";
    case PrintOutcome::State::Waiting: return "en espera";
    case PrintOutcome::State::NotPrinted: return "no impresa";
  }
  return "no impresa";
}

std::string quoted(const std::string& name) { return "\xC2\xAB" + name + "\xC2\xBB"; }

// The line, as the notice shows it: a sentence about the receipt.
std::string sentence(const std::string& line) {
  const std::string not_printed = "no se imprimi\xC3\xB3";
  const std::string page = "p\xC3\xA1gina";
  if (line.starts_with(not_printed)) return "No se imprimi\xC3\xB3 el recibo" + line.substr(not_printed.size());
  if (line.starts_with(page)) return "Recibo" + line.substr(page.size());
  return line;
}

std::string event_script(const PrintOutcome& outcome) {
  const nlohmann::json detail = {
      {"impresora", outcome.printer}, {"estado", state_word(outcome.state)}, {"motivo", outcome.reason}};
  const std::string name = nlohmann::json(PRINT_OUTCOME_EVENT).dump();
  // dispatchEvent answers false when a listener called preventDefault().
  return "(function () { var evento = new CustomEvent(" + name + ", {cancelable: true, detail: Object.freeze(" +
         detail.dump(-1, ' ', true) + ")}); return window.dispatchEvent(evento); })()";
}

struct Dispatch {
  PrintOutcome outcome;
};

void event_dispatched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Dispatch> dispatch(static_cast<Dispatch*>(data));
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  // A page that could not be told (gone, busy elsewhere) has not taken the matter in hand.
  const bool prevented = value != nullptr && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (prevented || dispatch->outcome.state == PrintOutcome::State::Sent) return;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (window != nullptr && gtk_widget_is_toplevel(window)) show_print_notice(window, sentence(dispatch->outcome.line));
}

// A job held by its stopped queue, and why the queue is stopped.
PrintOutcome waiting_on(PrintOutcome outcome, const platform::PrinterQueue& queue) {
  outcome.state = PrintOutcome::State::Waiting;
  outcome.reason = queue.reason.empty() ? "impresora detenida" : queue.reason;
  outcome.line = "p\xC3\xA1gina en espera: la impresora " + quoted(queue.name) + " est\xC3\xA1 detenida" +
                 (queue.reason.empty() ? "" : " (" + queue.reason + ")");
  return outcome;
}

// What the job's and its queue's states say, or nothing yet while the job is on its way.
std::optional<PrintOutcome> judge(const std::string& queue_name,
                                  const platform::PrintSystemResult<std::optional<platform::PrintJob>>& job,
                                  const platform::PrintSystemResult<std::vector<platform::PrinterQueue>>& queues,
                                  bool last_read) {
  PrintOutcome outcome{.state = PrintOutcome::State::Sent, .printer = queue_name, .reason = {},
                       .line = "p\xC3\xA1gina enviada a la impresora " + quoted(queue_name)};
  const platform::PrinterQueue* queue = nullptr;
  if (queues) {
    const auto found = std::ranges::find(*queues, queue_name, &platform::PrinterQueue::name);
    if (found != queues->end()) queue = &*found;
  }
  const bool queue_stopped = queue != nullptr && queue->state == platform::QueueState::Stopped;
  if (!job || !*job) {
    // WebKit handed the job over; a print server that says no more of it leaves it at that,
    // unless its queue is stopped.
    return queue_stopped ? waiting_on(std::move(outcome), *queue) : outcome;
  }
  const platform::PrintJob& state = **job;
  const std::string keywords = state.reason.empty() ? "" : " (" + state.reason + ")";
  switch (state.state) {
    case platform::JobState::Completed: return outcome;
    case platform::JobState::Canceled:
    case platform::JobState::Aborted:
      outcome.state = PrintOutcome::State::NotPrinted;
      outcome.reason = std::string("el trabajo ") +
                       (state.state == platform::JobState::Canceled ? "se cancel\xC3\xB3" : "se abort\xC3\xB3") + keywords;
      outcome.line = "no se imprimi\xC3\xB3 en " + quoted(queue_name) + ": " + outcome.reason;
      return outcome;
    case platform::JobState::Held:
      outcome.state = PrintOutcome::State::Waiting;
      outcome.reason = "trabajo retenido" + keywords;
      outcome.line = "p\xC3\xA1gina en espera en la impresora " + quoted(queue_name) + ": " + outcome.reason;
      return outcome;
    default: break;
  }
  if (queue_stopped) return waiting_on(std::move(outcome), *queue);
  if (state.state == platform::JobState::Stopped) {
    outcome.state = PrintOutcome::State::Waiting;
    outcome.reason = "trabajo detenido" + keywords;
    outcome.line = "p\xC3\xA1gina en espera en la impresora " + quoted(queue_name) + ": " + outcome.reason;
    return outcome;
  }
  if (last_read) return outcome;  // still queued on a working printer: it is on its way
  return std::nullopt;
}

struct Follow {
  std::string queue;
  int job_id = 0;  // once known
  int reads = 0;
  std::function<void(PrintOutcome)> done;
};

void read_job(std::shared_ptr<Follow> follow);

gboolean read_again(gpointer data) {
  std::shared_ptr<Follow> follow(std::move(*static_cast<std::shared_ptr<Follow>*>(data)));
  delete static_cast<std::shared_ptr<Follow>*>(data);
  read_job(std::move(follow));
  return G_SOURCE_REMOVE;
}

void read_job(std::shared_ptr<Follow> follow) {
  ++follow->reads;
  run_in_background([follow, queue = follow->queue, job_id = follow->job_id]() -> std::function<void()> {
    platform::PrintSystemResult<std::optional<platform::PrintJob>> job = std::nullopt;
    if (job_id != 0) {
      auto read = platform::read_print_job(job_id, READ_LIMIT);
      if (read) job = std::optional(std::move(*read));
      else job = std::unexpected(read.error());
    } else {
      job = platform::read_newest_print_job(queue, READ_LIMIT);
    }
    auto queues = platform::read_printer_queues(READ_LIMIT);
    return [follow, job = std::move(job), queues = std::move(queues)]() {
      if (job && *job) follow->job_id = (*job)->id;
      auto outcome = judge(follow->queue, job, queues, follow->reads >= FOLLOW_READS);
      if (outcome) {
        follow->done(std::move(*outcome));
        return;
      }
      g_timeout_add(FOLLOW_INTERVAL_MS, read_again, new std::shared_ptr<Follow>(follow));
    };
  });
}

}  // namespace

WeakView::WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
WeakView::~WeakView() { g_weak_ref_clear(&ref_); }
WebKitWebView* WeakView::get() { return static_cast<WebKitWebView*>(g_weak_ref_get(&ref_)); }

void report_print_outcome(WeakView& view, const PrintOutcome& outcome) {
  platform::console_write(platform::ConsoleStream::Error, "[impresion] " + outcome.line + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
  WebKitWebView* live = view.get();
  if (live == nullptr) return;
  const std::string script = event_script(outcome);
  webkit_web_view_evaluate_javascript(live, script.c_str(), -1, nullptr, nullptr, nullptr, event_dispatched,
                                      new Dispatch{outcome});
  g_object_unref(live);
}

void follow_print_job(const std::string& queue, std::function<void(PrintOutcome)> done) {
  read_job(std::make_shared<Follow>(Follow{queue, 0, 0, std::move(done)}));
}

}  // namespace zelmo::framework::gtk
