/*
 * Takes a start from the service's readiness to the main window. run_startup waits for the service
 * on the probe address; on any outcome but Ready it checks for another program on the port,
 * decides who the failure is put down to, and passes a message ending in the service's recent
 * output to fail_startup. On Ready it opens the main window, notes that it was reached and starts
 * recovery. It then runs either the options' after_main_window or the update flow, and keeps
 * background checks going only when that flow ends Checked.
 */
#include "shell/startup.hpp"

#include "platform/fatal.hpp"
#include "policy/policy_reading.hpp"
#include "service/recent_output.hpp"
#include "shell/port_taken.hpp"
#include "shell/readiness_probe.hpp"
#include "shell/recovery/recovery.hpp"
#include "shell/run_record.hpp"
#include "shell/service_url.hpp"
#include "update/per_user/start_guard.hpp"
#include "update/schedule/background_updates.hpp"
#include "update/update_flow.hpp"

namespace zelmo::shell {
namespace {

// Names the configured wait in seconds and the service address, then ends with the recent output,
// which may be "".
std::string timed_out_message(std::string_view recent) {
  std::string text = "El servicio interno no respondió en " + std::to_string(STARTUP_WAIT_SECONDS) + " s.\n\n";
  text += "Lo más probable es que otro programa esté usando el puerto ";
  text += SERVICE_ADDRESS;
  text += ". Ciérralo y vuelve a abrir Zelmo POS.\n\n";
  text += recent;
  return text;
}

std::string service_ended_message(std::string_view recent) {
  return "El servicio interno se cerró al arrancar.\n\n" + std::string(recent);
}

// Ends, like the timed-out text, with the recent output, so whatever the service printed reaches
// the dialog.
std::string port_taken_message(std::string_view recent) {
  std::string text = "Otro programa est\xC3\xA1 usando el puerto ";
  text += SERVICE_ADDRESS;
  text += ", que Zelmo POS necesita para su servicio interno. Ci\xC3\xA9rralo y vuelve a abrir Zelmo POS.\n\n";
  text += recent;
  return text;
}

// Given both to the main window and to the background schedule, so the schedule looks for the same
// title the window gets.
constexpr std::string_view MAIN_WINDOW_TITLE = "Zelmo POS";

// Checks again while the main window is open, at the policy's interval and in its install window.
void keep_checking_for_updates(const framework::AppHandle& app) {
  const policy::UpdatePolicy& update = policy::policy_of(app).update;
  // With updates switched off by policy, no background schedule is started at all.
  if (!update.enabled) return;
  update::BackgroundSchedule schedule;
  schedule.window_label = std::string(MAIN_WINDOW_LABEL);
  schedule.window_title = std::string(MAIN_WINDOW_TITLE);
  schedule.check_interval = update.check_interval;
  schedule.install_window = update.install_window;
  // The idle time comes from the shell configuration, not the policy, and is taken as whole
  // seconds.
  schedule.idle_needed = std::chrono::seconds(app.configuration().updater.install_idle_seconds);
  update::start_background_updates(app, std::move(schedule));
}

// What the administrator's policy asks of the till's screen.
void apply_policy(framework::WindowSpec& window, const policy::AdministratorPolicy& policy) {
  window.allowed_permissions = policy.permissions.allow;
  window.kiosk = policy.kiosk.enabled;
  // The pointer is hidden only in kiosk mode: kiosk off with hide_pointer on gives false.
  window.hide_pointer = policy.kiosk.enabled && policy.kiosk.hide_pointer;
  // Without silent printing the window's silent_printing is left as it was; with it, the paper
  // stays empty unless the policy gives a size in millimetres.
  if (policy.printing.silent) {
    framework::SilentPrinting printing{.printer = policy.printing.printer, .paper = {}, .margins_mm = policy.printing.margins_mm};
    if (policy.printing.paper) printing.paper = {{policy.printing.paper->width_mm, policy.printing.paper->height_mm}};
    window.silent_printing = std::move(printing);
  }
}

// The fixed layout (1280x800, at least 1024x640, centered and maximized) is set first; the policy
// only adds permissions, kiosk, pointer and printing.
framework::WindowSpec main_window_description(std::string url, const policy::AdministratorPolicy& policy) {
  framework::WindowSpec window;
  window.label = MAIN_WINDOW_LABEL;
  window.content = framework::ExternalUrl{std::move(url)};
  window.title = std::string(MAIN_WINDOW_TITLE);
  window.inner_size = {1280, 800};
  window.min_inner_size = config::LogicalSize{1024, 640};
  window.centered = true;
  window.maximized = true;
  apply_policy(window, policy);
  return window;
}

}  // namespace

void run_startup(framework::AppHandle app, std::shared_ptr<service::RecentOutput> recent_output,
                 std::shared_ptr<service::ServiceExited> service_exited) {
  // The product's defaults: SERVICE_ADDRESS, STARTUP_WAIT_SECONDS and the update flow.
  run_startup(std::move(app), std::move(recent_output), std::move(service_exited), StartupOptions{});
}

void run_startup(framework::AppHandle app, std::shared_ptr<service::RecentOutput> recent_output,
                 std::shared_ptr<service::ServiceExited> service_exited, const StartupOptions& options) {
  const auto outcome = wait_until_ready(*service_exited, options.probe_address, options.wait,
                                        service_holder_check(app, options.probe_address));
  bool taken = false;
  if (outcome != ReadinessOutcome::Ready) {
    // Whatever went wrong, another program on the port is what the user can act on.
    taken = note_port_taken(app, *recent_output, options.probe_address);
    // When the wait itself saw the port taken but no holder was found, a port-taken line without
    // one is added, so the recent output still mentions the port.
    if (outcome == ReadinessOutcome::PortTaken && !taken) {
      service::append_recent_output(*recent_output, port_taken_line(options.probe_address, std::nullopt));
    }
  }
  // A service that could not have its port says nothing about the version that started it.
  const StartupBlame blame =
      taken || outcome == ReadinessOutcome::PortTaken ? StartupBlame::Surroundings : StartupBlame::Version;
  // The recent output is read only here, after any line added above, so the message includes it.
  switch (outcome) {
    case ReadinessOutcome::TimedOut:
      fail_startup(app, timed_out_message(recent_output_text(*recent_output)), blame);
      return;
    case ReadinessOutcome::ServiceEnded:
      fail_startup(app, service_ended_message(recent_output_text(*recent_output)), blame);
      return;
    case ReadinessOutcome::PortTaken:
      fail_startup(app, port_taken_message(recent_output_text(*recent_output)), blame);
      return;
    case ReadinessOutcome::Ready:
      break;
  }
  // On failure open_main_window has already shown the dialog and requested the exit, so nothing
  // more is done here.
  if (!open_main_window(app)) return;
  note_main_window_reached();
  // The probe address is copied into a string of the options' own; the clock is left null.
  start_recovery(app, recent_output,
                 RecoveryOptions{.probe_address = std::string(options.probe_address), .clock = nullptr});
  // A given after_main_window replaces the update flow completely, background checks included.
  if (options.after_main_window) {
    options.after_main_window(app);
  } else if (update::run_update_flow(app) == update::UpdateFlowEnd::Checked) {
    keep_checking_for_updates(app);
  }
}

std::string recent_output_text(const service::RecentOutput& recent_output) {
  // The mutex is held for the whole join, so the lines can't change while they are read; the first
  // flag puts '\n' only between lines, e.g. {"a","b"} gives "a\nb".
  std::scoped_lock lock(recent_output.mutex);
  std::string text;
  bool first = true;
  for (const auto& line : recent_output.lines) {
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

bool open_main_window(const framework::AppHandle& app, std::string_view service_address) {
  auto url = parse_http_url("http://" + std::string(service_address));
  if (!url) {
    fail_startup(app, "URL del sidecar inválida: " + url.error().message);
    return false;
  }
  if (auto created = app.create_window(main_window_description(std::move(*url), policy::policy_of(app))); !created) {
    fail_startup(app, "No se pudo abrir la ventana: " + created.error().message);
    return false;
  }
  // Queued behind the creation, so the main window exists before the splash goes. A splash
  // the user already closed, or a close that can't be requested, changes nothing here.
  const std::string splash(config::SPLASH_WINDOW_LABEL);
  // The result of the close request is ignored.
  if (app.has_window(splash)) (void)app.close_window(splash);
  return true;
}

void fail_startup(const framework::AppHandle& app, const std::string& message, StartupBlame blame) {
  // The failure is noted before the dialog, which waits for the user.
  note_start_failed(message);
  framework::MessageDialog dialog;
  dialog.title = FATAL_DIALOG_TITLE;
  dialog.text = message;
  dialog.kind = framework::DialogKind::Error;
  (void)app.show_dialog(dialog);
  // A newly installed version that fails here hands over to the previous one.
  if (blame == StartupBlame::Surroundings) {
    update::note_interrupted_start();
  } else if (update::roll_back_failed_start(app)) {
    return;
  }
  // When the exit can't be requested, the cleanup runs here before the process ends with 1.
  if (!app.request_exit(1)) {
    app.cleanup_before_exit();
    exit_process(1);
  }
}

}  // namespace zelmo::shell
