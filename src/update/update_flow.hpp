#pragma once
// Once per start: check for a newer release, ask the user, install it or say why not.

#include "framework/app_handle.hpp"
#include "update/install.hpp"
#include "update/update_checker.hpp"
#include "update/update_error.hpp"
#include "update/update_offer.hpp"
#include "update/update_state.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace zelmo::update {

// Time limit of the manifest request; the download has none.
inline constexpr std::chrono::seconds UPDATE_CHECK_TIMEOUT{15};

// What a shell installed from a Debian package says instead of checking: no request, no offer.
inline constexpr std::string_view PACKAGE_MANAGER_UPDATES_LINE =
    "[updater] instalado desde un paquete .deb: las actualizaciones llegan por el gestor de paquetes (apt)\n";

// What a shell that no package recorded ("unknown") says when it runs outside a per-user
// install (built and installed from source, or started from an unpacked archive): the
// program folder packages of an update have nowhere to go, so it neither checks nor asks.
inline constexpr std::string_view NOT_SELF_UPDATING_LINE =
    "[updater] fuera de una instalación por usuario (instalado desde el código fuente o sin "
    "instalar): no se actualiza solo; las versiones nuevas se instalan con `zelmo-pos --install` desde "
    "su archivo\n";

// What a shell says instead of checking when the administrator's policy switched updates off.
inline constexpr std::string_view UPDATES_SWITCHED_OFF_LINE =
    "[updater] desactivado por la pol\xC3\xADtica del administrador (update.enabled): no se comprueba\n";

// The steps the flow is made of. The defaults are the real updater and standard error;
// tests put their own in.
struct UpdateFlowSteps {
  std::function<UpdateResult<UpdateChecker>(const config::ShellConfiguration&, CallerSettings)> build_checker;
  std::function<UpdateResult<std::optional<UpdateOffer>>(const UpdateChecker&)> check;
  // Downloads, verifies and installs. An installer ends the process on success; a program
  // folder package returns the program to restart into.
  std::function<UpdateResult<InstalledUpdate>(const UpdateOffer&)> install;
  // Whether a shell that no package recorded has a place to put an update: on Linux, the
  // per-user install it runs from; on Windows every update is an installer, which finds its
  // own place.
  std::function<bool()> installs_in_place;
  // Writes one whole line (it ends with a line feed) to standard error; failures are ignored.
  std::function<void(std::string_view)> write_diagnostic;
};

UpdateFlowSteps default_update_flow_steps();

// The settings the shell gives the checker: no extra headers, UPDATE_CHECK_TIMEOUT, the
// shell's own arguments, the framework's clean-up as the pre-exit hook, the policy's proxy
// (none unless the administrator names one), channel and version pin, and the updater's
// state folder.
CallerSettings update_caller_settings(const framework::AppHandle& app);

// The two dialogs, as the user sees them.
framework::MessageDialog update_question_dialog(std::string_view version);
framework::MessageDialog update_failure_dialog(std::string_view description);

// How the start's check ended: Skipped where this shell does not update itself (a package
// manager's install, no per-user install, no usable updater); Restarting when the application
// is on its way to another start; Checked otherwise.
enum class UpdateFlowEnd { Skipped, Checked, Restarting };

UpdateFlowEnd run_update_flow(framework::AppHandle app);
UpdateFlowEnd run_update_flow(const framework::AppHandle& app, const UpdateFlowSteps& steps);

}  // namespace zelmo::update
