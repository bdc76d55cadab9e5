// Silent printing: the printer is looked up among the system's (without waiting in a nested
// loop, so a print server that does not answer holds nothing up), then WebKit prints the page
// to it with the paper and margins asked for. Whatever happens ends in one "[impresion]" line.
#include "framework/gtk/silent_printing.hpp"

#include "framework/gtk/signal.hpp"
#include "platform/console.hpp"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace zelmo::framework::gtk {
namespace {

void print_line(const std::string& text) {
  platform::console_write(platform::ConsoleStream::Error, "[impresion] " + text + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

std::string millimetres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string printer_wanted(const SilentPrinting& how) {
  return how.printer ? "la impresora \xC2\xAB" + *how.printer + "\xC2\xBB" : std::string("la impresora predeterminada");
}

// One print request on its way: from the printer's look-up to the job's end.
struct PrintRequest {
  SilentPrinting how;
  WebKitPrintOperation* operation = nullptr;  // one reference, held until the job has ended
  std::string printer_name;         // once found
  bool found = false;
  bool failed = false;
  guint look_up_limit = 0;  // the source that ends a look-up the print server never finishes
  bool given_up = false;    // that limit was reached: the look-up's end only lets go
};

// A print server that does not answer keeps GTK's printer list open for as long as it does
// not; the till hears of it within this bound instead.
constexpr guint LOOK_UP_LIMIT_SECONDS = 20;

// Ends the request: its line is written, its operation let go.
void end_request(PrintRequest* request) {
  g_object_unref(request->operation);
  delete request;
}

// The last word on a job, after a failure too.
void job_finished(WebKitPrintOperation*, gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  if (!request->failed) print_line("p\xC3\xA1gina enviada a la impresora \xC2\xAB" + request->printer_name + "\xC2\xBB");
  // The signal's emission holds its own reference on the operation.
  end_request(request);
}

void job_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  request->failed = true;
  print_line("no se imprimi\xC3\xB3 en \xC2\xAB" + request->printer_name + "\xC2\xBB: " +
             (error != nullptr && error->message != nullptr ? error->message : "error desconocido"));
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

void print_now(PrintRequest* request) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, request->printer_name.c_str());
  GtkPageSetup* setup = page_setup_for(request->how);
  if (request->how.paper) gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
  webkit_print_operation_set_print_settings(request->operation, settings);
  webkit_print_operation_set_page_setup(request->operation, setup);
  g_object_unref(setup);
  g_object_unref(settings);
  connect_signal(request->operation, "failed", job_failed, request);
  connect_signal(request->operation, "finished", job_finished, request);
  webkit_print_operation_print(request->operation);
}

gboolean consider_printer(GtkPrinter* printer, gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  if (request->given_up) return TRUE;
  const bool wanted = request->how.printer ? *request->how.printer == gtk_printer_get_name(printer)
                                           : gtk_printer_is_default(printer) != FALSE;
  if (!wanted) return FALSE;
  request->printer_name = gtk_printer_get_name(printer);
  request->found = true;
  return TRUE;  // no need to hear of more printers
}

gboolean give_up_look_up(gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  request->look_up_limit = 0;
  request->given_up = true;
  print_line("no se imprimi\xC3\xB3: el sistema de impresi\xC3\xB3n no respondi\xC3\xB3 en " +
             std::to_string(LOOK_UP_LIMIT_SECONDS) + " s al buscar " + printer_wanted(request->how));
  return G_SOURCE_REMOVE;
}

void printers_listed(gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  if (request->look_up_limit != 0) g_source_remove(request->look_up_limit);
  if (request->given_up) {
    end_request(request);
    return;
  }
  if (!request->found) {
    print_line("no se imprimi\xC3\xB3: no se encontr\xC3\xB3 " + printer_wanted(request->how) + " en este equipo");
    end_request(request);
    return;
  }
  print_now(request);
}

gboolean print_without_dialog(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  const auto& how = *static_cast<const SilentPrinting*>(data);
  auto* request = new PrintRequest{};
  request->how = how;
  request->operation = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
  request->look_up_limit = g_timeout_add_seconds(LOOK_UP_LIMIT_SECONDS, give_up_look_up, request);
  gtk_enumerate_printers(consider_printer, request, printers_listed, FALSE);
  return TRUE;  // no dialog
}

}  // namespace

void print_silently(WebKitWebView* view, const SilentPrinting& how) {
  connect_signal(view, "print", print_without_dialog, new SilentPrinting(how), delete_closure_data<SilentPrinting>);
}

}  // namespace zelmo::framework::gtk
