/*
 * Answers the two status options without a display. answer_status_request checks the arguments,
 * reads the administrator policy and the updater's state, and works out whether this copy updates
 * itself. It then writes update_status_report's lines, followed for --status by
 * till_status_report's, to standard output. Each report is a run of "name: value" lines appended
 * by a local lambda. The print queues are read with a time limit, so a print server that does not
 * answer delays the report by at most that long.
 */
#include "shell/status_request.hpp"

#include "platform/console.hpp"
#include "policy/policy_reading.hpp"
#include "update/rfc3339.hpp"
#include "update/update_flow.hpp"

#include <algorithm>
#include <cstdio>

namespace zelmo::shell {
namespace {

// A print server that does not answer holds the report up no longer than this.
constexpr std::chrono::milliseconds PRINT_SYSTEM_LIMIT{5000};

// Minutes after midnight as HH:MM: 90 gives "01:30"; snprintf keeps the write within the buffer.
std::string clock_text(std::chrono::minutes after_midnight) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(after_midnight.count() / 60),
                static_cast<int>(after_midnight.count() % 60));
  return text;
}

// One text per SelfUpdate value; the empty string after the switch is reached only for a value
// outside the enumerators.
std::string self_update_text(SelfUpdate self_update) {
  switch (self_update) {
    case SelfUpdate::Updates:
      return "activadas";
    case SelfUpdate::PerUser:
      return "activadas (instalaci\xC3\xB3n por usuario)";
    case SelfUpdate::PackageManager:
      return "desactivadas: instalado con el paquete .deb, lo actualiza el gestor de paquetes (apt)";
    case SelfUpdate::SourceBuild:
      // The literal is split after the escape because the next letter, d, is a hex digit and would
      // otherwise extend the escape.
      return "desactivadas: compilado desde el c\xC3\xB3" "digo fuente o copiado a mano, no se actualiza solo "
             "(zelmo-pos --install lo instala por usuario)";
    case SelfUpdate::SwitchedOff:
      return "desactivadas por la pol\xC3\xADtica del administrador";
  }
  return "";
}

std::string in_guillemets(std::string_view name) { return "\xC2\xAB" + std::string(name) + "\xC2\xBB"; }

// The state name, then the reason in parentheses only when there is one, then whether the queue
// takes jobs.
std::string queue_text(const platform::PrinterQueue& queue) {
  std::string text = platform::queue_state_name(queue.state);
  if (!queue.reason.empty()) text += " (" + queue.reason + ")";
  text += queue.accepting_jobs ? ", acepta trabajos" : ", no acepta trabajos";
  return text;
}

}  // namespace

std::string update_status_report(const config::ShellConfiguration& configuration, const policy::UpdatePolicy& policy,
                                 SelfUpdate self_update, const update::UpdateState& state) {
  std::string report;
  const auto line = [&](std::string_view name, const std::string& value) {
    report.append(name).append(": ").append(value).append("\n");
  };
  line("versión", configuration.identity.version.text());
  line("actualizaciones", self_update_text(self_update));
  line("canal", policy.channel);
  // A pin is shown with "*" appended, e.g. "2.3" becomes "2.3*"; an empty prefix means no pin.
  line("versión fijada", policy.version_prefix.empty() ? "ninguna" : policy.version_prefix + "*");
  const auto group = state.rollout_group();
  // The group is shown only once it has been drawn, with its range 0 to 99.
  line("grupo", group ? std::to_string(*group) + " (de 0 a 99)" : "aún sin sortear (se sortea en la primera comprobación)");
  const auto check = state.last_check();
  // The time of the last check is formatted as RFC 3339 in UTC and followed by its result.
  line("última comprobación", check ? update::format_rfc3339_utc(check->time) + " — " + check->result : "ninguna");
  const auto waiting = state.waiting_offer();
  line("actualización en espera",
       waiting ? waiting->version + " (encontrada " + update::format_rfc3339_utc(waiting->found) + ")" : "ninguna");
  if (policy.install_window) {
    // The start is local time as HH:MM, the length in minutes.
    line("ventana de instalación", "desde las " + clock_text(policy.install_window->start) + " (hora local), " +
                                       std::to_string(policy.install_window->length.count()) + " min");
  } else {
    line("ventana de instalación", "ninguna (se pregunta al arrancar)");
  }
  return report;
}

std::string till_status_report(const policy::PolicyReading& reading, const PrinterQueues& queues,
                               const std::optional<LastStart>& last_start) {
  std::string report;
  const auto line = [&](std::string_view name, const std::string& value) {
    report.append(name).append(": ").append(value).append("\n");
  };
  const auto& kiosk = reading.policy.kiosk;
  // The pointer is mentioned only inside the kiosk-enabled text.
  line("quiosco", kiosk.enabled ? std::string("activado (pantalla completa, no se puede cerrar") +
                                      (kiosk.hide_pointer ? ", puntero oculto)" : ")")
                                : "desactivado");
  const auto& printing = reading.policy.printing;
  line("impresión", printing.silent ? "silenciosa (sin diálogo)" : "con el diálogo del sistema");
  line("impresora pedida", printing.printer ? in_guillemets(*printing.printer) : "la predeterminada del sistema");
  // When the print system gave an error, the default printer and queue lines both say unavailable,
  // the second with the error's message.
  if (!queues) {
    line("impresora predeterminada", "no disponible");
    line("cola", "estado de la cola no disponible (" + queues.error().message + ")");
  } else {
    // The first queue marked as default is taken.
    const auto by_default = std::ranges::find_if(*queues, &platform::PrinterQueue::is_default);
    line("impresora predeterminada", by_default != queues->end() ? in_guillemets(by_default->name) : "ninguna");
    // The printer the policy asks for is looked up by exact name; without one, the default queue
    // is shown, and with neither a single line says there is no printer.
    if (printing.printer) {
      const auto asked = std::ranges::find(*queues, *printing.printer, &platform::PrinterQueue::name);
      line("cola " + in_guillemets(*printing.printer),
           asked != queues->end() ? queue_text(*asked) : "no existe en este equipo");
    } else if (by_default != queues->end()) {
      line("cola " + in_guillemets(by_default->name), queue_text(*by_default));
    } else {
      line("cola", "ninguna impresora en este equipo");
    }
  }
  // No notes give one line; otherwise each note gets its own "política" line.
  if (reading.notes.empty()) line("política", "ninguna (valores por defecto)");
  for (const auto& note : reading.notes) line("política", note);
  line("último arranque", last_start ? last_start_text(*last_start) : "ninguno anotado");
  return report;
}

std::optional<int> answer_status_request(const config::ShellConfiguration& configuration,
                                         const std::vector<std::string>& arguments) {
  // Exactly the program path and one option; anything else returns nullopt, so the caller goes on
  // with a normal start.
  if (arguments.size() != 2 || (arguments[1] != STATUS_OPTION && arguments[1] != UPDATE_STATUS_OPTION))
    return std::nullopt;
  const bool whole = arguments[1] == STATUS_OPTION;
  const auto reading = policy::read_administrator_policy();
  // The update report says on standard error what is wrong with the policy, as every start
  // does; the whole report has it in its own lines.
  if (!whole) policy::write_policy_notes(reading);
  const auto folder = update::update_state_folder(configuration.identity.identifier);
  // Without a state folder nothing was ever kept: the report says so line by line.
  const update::UpdateState state(folder ? *folder : std::filesystem::path());
  // installs_in_place may be empty; it is checked before the call, and empty counts as false.
  const auto in_place = update::default_update_flow_steps().installs_in_place;
  const auto self_update =
      self_update_of(configuration.target.installer_kind, in_place && in_place(), reading.policy.update);
  std::string report = update_status_report(configuration, reading.policy.update, self_update, state);
  if (whole) {
    const auto record_file = last_start_file(configuration.identity.identifier);
    // The last start is read only when its record file can be located.
    const auto last_start = record_file ? read_last_start(*record_file) : std::nullopt;
    report += till_status_report(reading, platform::read_printer_queues(PRINT_SYSTEM_LIMIT), last_start);
  }
  // The report is flushed before the exit code 0 is returned.
  platform::console_write(platform::ConsoleStream::Output, report);
  platform::console_flush(platform::ConsoleStream::Output);
  return 0;
}

}  // namespace zelmo::shell
