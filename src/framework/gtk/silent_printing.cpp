// Silent printing: WebKit prints the page to the printer asked for from inside the page's own
// print request, because a print started after the request has returned leaves the page in
// printing mode for good (it no longer paints, takes no clicks, never hears "afterprint").
// So the printer must be known at that moment: the print server's queues are read in the
// background beforehand and kept (PrinterList). A request that comes before the first reading
// has ended is not printed; it is answered when that reading ends. Each job is then followed
// at the print server until it has printed, waits on a stopped printer, or failed.
#include "framework/gtk/silent_printing.hpp"

#include "framework/gtk/print_outcome.hpp"
#include "framework/gtk/printer_list.hpp"
#include "framework/gtk/signal.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

namespace zelmo::framework::gtk {
namespace {

const std::string NOT_PRINTED = "no se imprimi\xC3\xB3";

std::string millimetres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string quoted(const std::string& name) { return "\xC2\xAB" + name + "\xC2\xBB"; }

std::string printer_wanted(const SilentPrinting& how) {
  return how.printer ? "la impresora " + quoted(*how.printer) : std::string("la impresora predeterminada");
}

// What a view prints with: the policy's wishes, the printers known, and the view itself.
struct Printing {
  SilentPrinting how;
  std::shared_ptr<PrinterList> printers = PrinterList::watch();
  WeakView view;

  Printing(SilentPrinting wishes, WebKitWebView* printed) : how(std::move(wishes)), view(printed) {}
};

PrintOutcome not_printed(const SilentPrinting& how, std::string reason) {
  return PrintOutcome{.state = PrintOutcome::State::NotPrinted, .printer = how.printer.value_or(""),
                      .reason = reason, .line = NOT_PRINTED + ": " + reason};
}

// The queue to print to, or why there is none.
std::variant<std::string, PrintOutcome> choose_printer(const SilentPrinting& how, const PrinterList::Reading& reading) {
  if (!reading) {
    using Kind = platform::PrintSystemError::Kind;
    switch (reading.error().kind) {
      case Kind::Unreachable:  // no print server: no printer on this machine
        return not_printed(how, "no se encontr\xC3\xB3 " + printer_wanted(how) + " en este equipo");
      case Kind::NoAnswer:
      case Kind::Refused: return not_printed(how, reading.error().message + " al buscar " + printer_wanted(how));
    }
  }
  const auto& queues = *reading;
  const auto found = std::ranges::find_if(queues, [&](const platform::PrinterQueue& queue) {
    return how.printer ? queue.name == *how.printer : queue.is_default;
  });
  if (found == queues.end()) return not_printed(how, "no se encontr\xC3\xB3 " + printer_wanted(how) + " en este equipo");
  return found->name;
}

GtkPageSetup* page_setup_for(const SilentPrinting& how) {
  GtkPageSetup* setup = gtk_page_setup_new();
  if (how.paper) {
    const std::string name = millimetres(how.paper->width_mm) + "x" + millimetres(how.paper->height_mm) + "mm";
    GtkPaperSize* size =
        gtk_paper_size_new_custom(name.c_str(), name.c_str(), how.paper->width_mm, how.paper->height_mm, GTK_UNIT_MM);
    gtk_page_setup_set_paper_size(setup, size);
    gtk_paper_size_free(size);
  }
  if (how.margins_mm) {
    gtk_page_setup_set_top_margin(setup, *how.margins_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, *how.margins_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, *how.margins_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, *how.margins_mm, GTK_UNIT_MM);
  }
  return setup;
}

// One job WebKit is printing: from the print request to WebKit's last word on it.
struct Job {
  std::shared_ptr<Printing> printing;
  std::string printer;
  std::string failure;  // WebKit's, when it had one
  bool failed = false;
};

void job_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->failed = true;
  job->failure = error != nullptr && error->message != nullptr ? error->message : "error desconocido";
}

// WebKit's last word, after a failure too; its job is then followed at the print server.
void job_finished(WebKitPrintOperation* operation, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  g_signal_handlers_disconnect_by_data(operation, data);
  auto printing = job->printing;
  if (job->failed) {
    report_print_outcome(printing->view, PrintOutcome{.state = PrintOutcome::State::NotPrinted,
                                                      .printer = job->printer, .reason = job->failure,
                                                      .line = NOT_PRINTED + " en " + quoted(job->printer) + ": " +
                                                              job->failure});
    return;
  }
  follow_print_job(job->printer, [printing](PrintOutcome outcome) {
    report_print_outcome(printing->view, outcome);
    printing->printers->refresh();  // what the job saw of its queue is news for the next one
  });
}

void print_now(const std::shared_ptr<Printing>& printing, WebKitPrintOperation* operation, const std::string& printer) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printer.c_str());
  GtkPageSetup* setup = page_setup_for(printing->how);
  if (printing->how.paper) gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(setup);
  g_object_unref(settings);
  auto* job = new Job{printing, printer, {}, false};
  connect_signal(operation, "failed", job_failed, job);
  connect_signal(operation, "finished", job_finished, job);
  webkit_print_operation_print(operation);
}

// A request that came before the print server's queues were known: it is not printed (it
// can't be, later), and what the first reading says decides what the till is told.
void answer_when_known(const std::shared_ptr<Printing>& printing) {
  printing->printers->after_next_reading([printing](const PrinterList::Reading& reading) {
    auto choice = choose_printer(printing->how, reading);
    if (auto* outcome = std::get_if<PrintOutcome>(&choice)) {
      report_print_outcome(printing->view, *outcome);
      return;
    }
    report_print_outcome(printing->view,
                         not_printed(printing->how, "el sistema de impresi\xC3\xB3n a\xC3\xBAn no hab\xC3\xAD"
                                                    "a dado la lista de impresoras; vuelva a imprimir"));
  });
}

gboolean print_without_dialog(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  const auto& printing = *static_cast<std::shared_ptr<Printing>*>(data);
  const auto& known = printing->printers->known();
  if (!known) {
    answer_when_known(printing);
    return TRUE;  // no dialog
  }
  auto choice = choose_printer(printing->how, *known);
  if (auto* outcome = std::get_if<PrintOutcome>(&choice)) {
    report_print_outcome(printing->view, *outcome);
    printing->printers->refresh();  // the printer may be back, or the server, by the next receipt
    return TRUE;
  }
  print_now(printing, operation, std::get<std::string>(choice));
  return TRUE;
}

}  // namespace

void print_silently(WebKitWebView* view, const SilentPrinting& how) {
  connect_signal(view, "print", print_without_dialog, new std::shared_ptr<Printing>(std::make_shared<Printing>(how, view)),
                 delete_closure_data<std::shared_ptr<Printing>>);
}

}  // namespace zelmo::framework::gtk
