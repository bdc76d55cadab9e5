/*
 * Answers a `--update-status` start with a plain-text report built from the shell configuration,
 * the administrator's update policy and the updater's kept state, written to standard output.
 * answer_update_status_request reads the policy and writes its notes to standard error. It then
 * opens the state from the folder for the configuration's identifier and passes all three to
 * update_status_report. update_status_report appends one line per field in a fixed order and uses
 * clock_text for the install window's start.
 */
#include "shell/update_status_request.hpp"

#include "platform/console.hpp"
#include "policy/policy_reading.hpp"
#include "update/rfc3339.hpp"

#include <cstdio>

namespace zelmo::shell {
namespace {

// Minutes since midnight as "HH:MM", so 90 gives "01:30" and 605 gives "10:05".
std::string clock_text(std::chrono::minutes after_midnight) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(after_midnight.count() / 60),
                static_cast<int>(after_midnight.count() % 60));
  return text;
}

}  // namespace

std::string update_status_report(const config::ShellConfiguration& configuration, const policy::UpdatePolicy& policy,
                                 const update::UpdateState& state) {
  std::string report;
  // Each line ends with its own line feed, so the report also ends with one and the lines keep the
  // order of the calls below.
  const auto line = [&](std::string_view name, const std::string& value) {
    report.append(name).append(": ").append(value).append("\n");
  };
  line("versión", configuration.identity.version.text());
  line("actualizaciones", policy.enabled ? "activadas" : "desactivadas por la política del administrador");
  line("canal", policy.channel);
  // A pin is shown with a trailing "*": the prefix "2.4" reads "2.4*".
  line("versión fijada", policy.version_prefix.empty() ? "ninguna" : policy.version_prefix + "*");
  const auto group = state.rollout_group();
  // An empty optional means the state holds no group yet.
  line("grupo", group ? std::to_string(*group) + " (de 0 a 99)" : "aún sin sortear (se sortea en la primera comprobación)");
  const auto check = state.last_check();
  line("última comprobación", check ? update::format_rfc3339_utc(check->time) + " — " + check->result : "ninguna");
  const auto waiting = state.waiting_offer();
  line("actualización en espera",
       waiting ? waiting->version + " (encontrada " + update::format_rfc3339_utc(waiting->found) + ")" : "ninguna");
  // The length is printed from its raw count of minutes, so a 90-minute window reads "90 min" and
  // not hours.
  if (policy.install_window) {
    line("ventana de instalación", "desde las " + clock_text(policy.install_window->start) + " (hora local), " +
                                       std::to_string(policy.install_window->length.count()) + " min");
  } else {
    line("ventana de instalación", "ninguna (se pregunta al arrancar)");
  }
  return report;
}

std::optional<int> answer_update_status_request(const config::ShellConfiguration& configuration,
                                                const std::vector<std::string>& arguments) {
  // Exactly one argument after the program path, matched verbatim: `--update-status=x`, or the
  // flag with any other argument, falls through to the normal start.
  if (arguments.size() != 2 || arguments[1] != "--update-status") return std::nullopt;
  const auto reading = policy::read_administrator_policy();
  // What is wrong with the policy goes to standard error, as at every start.
  policy::write_policy_notes(reading);
  // The folder depends on the configuration's identifier, so another identity reads another state.
  const auto folder = update::update_state_folder(configuration.identity.identifier);
  // Without a state folder nothing was ever kept: the report says so line by line.
  const update::UpdateState state(folder ? *folder : std::filesystem::path());
  platform::console_write(platform::ConsoleStream::Output, update_status_report(configuration, reading.policy.update, state));
  // Flushed before the exit code is returned, so the report is out even if the caller ends the
  // process at once.
  platform::console_flush(platform::ConsoleStream::Output);
  return 0;
}

}  // namespace zelmo::shell
