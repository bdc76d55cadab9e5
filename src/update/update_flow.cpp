#include "update/update_flow.hpp"

#include "platform/console.hpp"
#include "platform/user_folders.hpp"
#include "policy/policy_reading.hpp"
#include "update/self_update.hpp"
#include "update/install.hpp"
#include "update/per_user/install_root.hpp"
#include "update/per_user/start_guard.hpp"
#include "update/update_state.hpp"

#include <string>

namespace zelmo::update {
namespace {

void write_to_standard_error(std::string_view line) {
  // Without a console nobody reads these lines, so a failed write changes nothing.
  platform::console_write(platform::ConsoleStream::Error, line);
  platform::console_flush(platform::ConsoleStream::Error);
}

std::string line_with(std::string_view text, std::string_view description) {
  std::string line(text);
  line.append(description).append("\n");
  return line;
}

// The version folder this shell runs from in a per-user install; none elsewhere.
std::optional<std::string> per_user_version_running() {
  const auto root = per_user::user_install_root();
  const auto executable = platform::executable_path();
  if (!root || !executable) return std::nullopt;
  return per_user::version_running_from(*root, *executable);
}

}  // namespace

UpdateFlowSteps default_update_flow_steps() {
  UpdateFlowSteps steps;
  steps.build_checker = [](const config::ShellConfiguration& configuration, CallerSettings settings) {
    return build_update_checker(configuration, std::move(settings));
  };
  steps.check = [](const UpdateChecker& checker) -> UpdateResult<std::optional<UpdateOffer>> {
    auto offer = check_for_update(checker);
    // A version that failed on this install is not offered again; a newer one is, and so is
    // the same version signed again (a fixed package re-published under its number).
    if (offer && *offer && is_rejected_offer((*offer)->version, (*offer)->signature)) {
      write_to_standard_error("[updater] la versi\xC3\xB3n " + (*offer)->version +
                              " no se ofrece: se retir\xC3\xB3 tras un arranque fallido\n");
      return std::optional<UpdateOffer>{};
    }
    // Installing the version that runs would replace the folder it runs from. It happens when
    // that folder holds another version's program, which the shell then reports.
    if (offer && *offer && per_user_version_running() == (*offer)->version) {
      write_to_standard_error("[updater] la versi\xC3\xB3n " + (*offer)->version +
                              " no se ofrece: es la que ya est\xC3\xA1 en marcha\n");
      return std::optional<UpdateOffer>{};
    }
    return offer;
  };
  steps.installs_in_place = [] {
#ifdef _WIN32
    return true;
#else
    return per_user_version_running().has_value();
#endif
  };
  steps.install = [](const UpdateOffer& offer) {
    // Nobody is shown progress: both callbacks do nothing.
    return install_update(offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  };
  steps.write_diagnostic = write_to_standard_error;
  return steps;
}

CallerSettings update_caller_settings(const framework::AppHandle& app) {
  CallerSettings settings;
  settings.extra_headers = {};
  settings.timeout_seconds = UPDATE_CHECK_TIMEOUT.count();
  settings.process_arguments = app.arguments();
  settings.pre_exit_hook = [app] { app.cleanup_before_exit(); };
  const policy::UpdatePolicy& policy = policy::policy_of(app).update;
  settings.proxy = policy.proxy;
  settings.fleet.channel = policy.channel;
  settings.fleet.version_prefix = policy.version_prefix;
  // Without a state folder the check keeps nothing: no group, no sequence, no record.
  if (auto folder = update_state_folder(app.configuration().identity.identifier)) {
    settings.fleet.state_folder = std::move(*folder);
  }
  settings.fleet.note = [](const std::string& line) { write_to_standard_error(line); };
  return settings;
}

framework::MessageDialog update_question_dialog(std::string_view version) {
  framework::MessageDialog dialog;
  dialog.title = "Actualización disponible";
  dialog.text = "Hay una nueva versión de Zelmo POS (" + std::string(version) +
                ").\n\n¿Quieres instalarla ahora? La aplicación se reiniciará.";
  dialog.kind = framework::DialogKind::Info;
  dialog.accept_label = "Instalar ahora";
  dialog.reject_label = "Ahora no";
  return dialog;
}

framework::MessageDialog update_failure_dialog(std::string_view description) {
  framework::MessageDialog dialog;
  dialog.title = "Zelmo POS";
  dialog.text = "No se pudo instalar la actualización.\n\n" + std::string(description) +
                "\n\nPuedes intentarlo más tarde; mientras tanto la versión actual sigue funcionando.";
  dialog.kind = framework::DialogKind::Error;
  return dialog;
}

UpdateFlowEnd run_update_flow(framework::AppHandle app) {
  // Reached once the main window was requested: a newly installed version has proved itself.
  confirm_start();
  return run_update_flow(app, default_update_flow_steps());
}

UpdateFlowEnd run_update_flow(const framework::AppHandle& app, const UpdateFlowSteps& steps) {
  const bool in_place = !steps.installs_in_place || steps.installs_in_place();
  switch (self_update_of(app.configuration().target.installer_kind, in_place, policy::policy_of(app).update)) {
    case SelfUpdate::PackageManager:
      steps.write_diagnostic(PACKAGE_MANAGER_UPDATES_LINE);
      return UpdateFlowEnd::Skipped;
    case SelfUpdate::SourceBuild:
      steps.write_diagnostic(NOT_SELF_UPDATING_LINE);
      return UpdateFlowEnd::Skipped;
    case SelfUpdate::SwitchedOff:
      steps.write_diagnostic(UPDATES_SWITCHED_OFF_LINE);
      return UpdateFlowEnd::Skipped;
    case SelfUpdate::Updates:
    case SelfUpdate::PerUser:
      break;
  }
  const auto checker = steps.build_checker(app.configuration(), update_caller_settings(app));
  if (!checker) {
    steps.write_diagnostic(line_with("[updater] no disponible (¿pubkey sin configurar?): ", checker.error().message));
    return UpdateFlowEnd::Skipped;
  }
  const auto offer = steps.check(*checker);
  if (!offer && offer.error().kind == UpdateErrorKind::ManifestRefused) {
    steps.write_diagnostic(line_with("[updater] manifiesto rechazado: ", offer.error().message));
    return UpdateFlowEnd::Checked;
  }
  if (!offer) {
    steps.write_diagnostic(line_with("[updater] sin comprobar (¿offline?): ", offer.error().message));
    return UpdateFlowEnd::Checked;
  }
  // This start's question is the offer now; one still waiting from a run before is stale.
  if (auto folder = update_state_folder(app.configuration().identity.identifier)) {
    (void)UpdateState(*folder).forget_waiting_offer();
  }
  if (!offer->has_value()) return UpdateFlowEnd::Checked;

  // Any answer but "Instalar ahora", closing the dialog included, leaves things as they are.
  if (app.show_dialog(update_question_dialog((*offer)->version)) != framework::DialogAnswer::Accepted) {
    return UpdateFlowEnd::Checked;
  }

  const auto installed = steps.install(**offer);
  if (!installed) {
    steps.write_diagnostic(line_with("[updater] fallo al instalar: ", installed.error().message));
    if (installed.error().kind == UpdateErrorKind::InstallerStart) {
      // The windows are gone already: the current version starts again, after the exit
      // event has stopped its service, so the till comes back.
      (void)app.request_restart();
      return UpdateFlowEnd::Restarting;
    }
    app.show_dialog(update_failure_dialog(installed.error().message));
    return UpdateFlowEnd::Checked;
  }
  // Reached only where the installation returns instead of ending the process. If the loop
  // is already gone, the process is ending anyway.
  if (installed->program.empty()) {
    (void)app.request_restart();
  } else {
    (void)app.request_restart_as(installed->program);
  }
  return UpdateFlowEnd::Restarting;
}

}  // namespace zelmo::update
