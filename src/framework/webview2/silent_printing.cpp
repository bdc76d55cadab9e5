// Silent printing on Windows: the page's window.print() becomes a message to the host, which
// prints through ICoreWebView2_16::Print with settings made by the environment; the job's
// status ends in one "[impresion]" line.
#include "framework/webview2/silent_printing.hpp"

#include "framework/webview2/com_callback.hpp"
#include "platform/console.hpp"
#include "platform/win32/windows_text.hpp"

#include <string>

namespace zelmo::framework::webview2 {
namespace {

constexpr double MILLIMETRES_PER_INCH = 25.4;

void print_line(const std::string& text) {
  // Flushed at once so each line shows up even if the process ends soon after.
  platform::console_write(platform::ConsoleStream::Error, "[impresion] " + text + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

std::string printer_wanted(const SilentPrinting& how) {
  // Every status line names either the configured printer in quotes or the default printer.
  return how.printer ? "la impresora \xC2\xAB" + *how.printer + "\xC2\xBB" : std::string("la impresora predeterminada");
}

// The later interface `Wanted` of `object`, if the runtime has it.
template <typename Wanted, typename Object>
ComRef<Wanted> later_interface(Object* object, const GUID& id) {
  ComRef<Wanted> wanted;
  // Older runtimes fail this QueryInterface; an empty ComRef then tells the caller the feature is
  // missing, as it does for a null object.
  if (object == nullptr || FAILED(object->QueryInterface(id, reinterpret_cast<void**>(wanted.receive())))) return {};
  return wanted;
}

ComRef<abi::ICoreWebView2PrintSettings> settings_for(abi::ICoreWebView2Environment6* environment,
                                                     const SilentPrinting& how) {
  ComRef<abi::ICoreWebView2PrintSettings> settings;
  if (FAILED(environment->CreatePrintSettings(settings.receive())) || !settings) return {};
  if (how.printer) {
    // Without the second settings interface the job is abandoned rather than sent to the default
    // printer in place of the named one.
    auto named = later_interface<abi::ICoreWebView2PrintSettings2>(settings.get(), abi::IID_PRINT_SETTINGS_2);
    if (!named) return {};
    named->put_PrinterName(platform::win32::to_wide(*how.printer).c_str());
  }
  if (how.paper) {
    // The print settings take inches: an 80 mm receipt roll is 80 / 25.4 ≈ 3.15 in.
    settings->put_PageWidth(how.paper->width_mm / MILLIMETRES_PER_INCH);
    settings->put_PageHeight(how.paper->height_mm / MILLIMETRES_PER_INCH);
  }
  if (how.margins_mm) {
    // One value for all four margins: 5 mm becomes about 0.197 in.
    const double inches = *how.margins_mm / MILLIMETRES_PER_INCH;
    settings->put_MarginTop(inches);
    settings->put_MarginBottom(inches);
    settings->put_MarginLeft(inches);
    settings->put_MarginRight(inches);
  }
  // Options left unset keep the environment's defaults.
  return settings;
}

void report_job(HRESULT result, abi::PrintStatus status, const SilentPrinting& how) {
  if (SUCCEEDED(result) && status == abi::PRINT_SUCCEEDED) {
    print_line("p\xC3\xA1gina enviada a " + printer_wanted(how));
  } else if (SUCCEEDED(result) && status == abi::PRINT_PRINTER_UNAVAILABLE) {
    print_line("no se imprimi\xC3\xB3: no se encontr\xC3\xB3 " + printer_wanted(how) + " en este equipo");
  } else {
    // A failed HRESULT gives the system's text for that code; success with any other status gives
    // a generic engine message.
    const std::string reason = FAILED(result) ? platform::win32::error_message(static_cast<DWORD>(result))
                                              : std::string("el motor web no pudo imprimir la p\xC3\xA1gina");
    print_line("no se imprimi\xC3\xB3 en " + printer_wanted(how) + ": " + reason);
  }
}

}  // namespace

std::string_view silent_print_script() {
  return R"JS((() => {
  const ask = () => { window.chrome.webview.postMessage("zelmo:print"); };
  Object.defineProperty(window, "print", { value: ask, writable: false, configurable: false });
})();)JS";
}

// The runtime hands over the posted string as JSON, so it arrives in quotes and is compared
// exactly.
bool is_print_request(std::string_view message_json) { return message_json == "\"zelmo:print\""; }

void print_silently(abi::ICoreWebView2* view, abi::ICoreWebView2Environment* environment, const SilentPrinting& how) {
  // Print lives on the view's newer interface and CreatePrintSettings on the environment's; both
  // are needed.
  auto printing_view = later_interface<abi::ICoreWebView2_16>(view, abi::IID_WEB_VIEW_16);
  auto printing_environment = later_interface<abi::ICoreWebView2Environment6>(environment, abi::IID_ENVIRONMENT_6);
  if (!printing_view || !printing_environment) {
    print_line("no se imprimi\xC3\xB3: el motor web instalado no imprime sin di\xC3\xA1logo (hace falta WebView2 1.0.1518 o posterior)");
    return;
  }
  auto settings = settings_for(printing_environment.get(), how);
  if (!settings) {
    print_line("no se imprimi\xC3\xB3: el motor web no prepar\xC3\xB3 la impresi\xC3\xB3n en " + printer_wanted(how));
    return;
  }
  auto done = make_callback<abi::ICoreWebView2PrintCompletedHandler, abi::IID_PRINT_COMPLETED, HRESULT, abi::PrintStatus>(
      [how](HRESULT result, abi::PrintStatus status) {
        report_job(result, status, how);
        return S_OK;
      });
  // A call that fails at once is reported straight away through report_job, which then uses the
  // HRESULT's text.
  if (const HRESULT asked = printing_view->Print(settings.get(), done.get()); FAILED(asked)) {
    report_job(asked, abi::PRINT_OTHER_ERROR, how);
  }
}

}  // namespace zelmo::framework::webview2
