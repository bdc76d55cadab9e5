/*
 * Carries out `zelmo-pos --install`. run_install_command accepts only --autostart after the first
 * two arguments. install() then does the following in order: it checks the folder this executable
 * runs from, and copies it in as a new version unless it already is that version's folder; it
 * makes that version current, settles any probation and prunes versions/ to the new and previous
 * versions; finally it writes the desktop integration. The outcome is printed to the console with
 * exit code 0, 1 on failure, or 2 for an unknown option.
 */
#include "update/per_user/install_command.hpp"

#include "platform/console.hpp"
#include "platform/user_folders.hpp"
#include "update/per_user/desktop_integration.hpp"
#include "update/per_user/probation.hpp"
#include "update/per_user/program_folder.hpp"
#include "update/per_user/self_check.hpp"

#include <system_error>

namespace zelmo::update::per_user {
namespace {

namespace fs = std::filesystem;

UpdateResult<std::string> install(std::string_view version, bool autostart) {
  const auto executable = platform::executable_path();
  if (!executable) return update_fail(UpdateErrorKind::Io, executable.error().message);
  const fs::path source = executable->parent_path();
  // The source folder is checked before anything under the install root changes.
  if (auto checked = check_program_folder(source); !checked) return std::unexpected(checked.error());
  const auto places = user_desktop_integration();
  if (!places) return std::unexpected(places.error());
  const auto root = user_install_root();
  if (!root) return std::unexpected(root.error());

  // Read before the switch, so the version being replaced can still be kept afterwards.
  const auto previous = root->current_version();
  std::error_code error;
  // Run from the installed copy itself (to add --autostart, say): that folder is the one
  // running, and it stays as it is.
  const bool installed_copy = fs::equivalent(source, root->version_folder(version), error);
  if (!installed_copy) {
    // The lambda copies this executable's folder into whatever folder add_version hands it, and
    // prove_program_runs is the check passed alongside.
    const auto added = add_version(
        *root, version, [&](const fs::path& folder) { return copy_program_folder(source, folder); },
        prove_program_runs);
    if (!added) return std::unexpected(added.error());
  }
  if (auto switched = root->switch_current(version); !switched) return std::unexpected(switched.error());
  // An install by hand settles whatever an update left pending.
  clear_probation(*root);
  // Keeps the new version and the one it replaced. When there was no previous version, or the same
  // version is re-installed, nothing is pruned.
  if (previous && *previous != version) root->keep_only({std::string(version), *previous});


  // The shipped desktop entry and icons are read from the installed version folder, not from the
  // source folder.
  if (auto integrated = integrate_with_desktop(*places, *root, root->version_folder(version), autostart); !integrated)
    return std::unexpected(integrated.error());
  std::string summary = "Zelmo POS " + std::string(version) + " instalado en " + root->version_folder(version).string() +
                        "; lanzador: " + places->launcher.string();
  if (autostart) summary += "; se abre al iniciar sesi\xC3\xB3n";
  return summary + "\n";
}

}  // namespace

std::optional<std::string> install_refusal(std::string_view installer_kind) {
  // Only the "deb" kind is refused; every other kind, including an empty one, may install.
  if (installer_kind != "deb") return std::nullopt;
  return "zelmo-pos " + std::string(INSTALL_OPTION) +
         ": este Zelmo POS se instal\xC3\xB3 con el paquete Debian y lo actualiza apt; una copia por usuario no "
         "se actualizar\xC3\xAD" "a nunca. Para instalar por usuario, usa el archivo zelmo-pos-*-linux-*.zip\n";
}

int run_install_command(std::string_view version, const std::vector<std::string>& arguments) {
  bool autostart = false;
  // Options start at index 2. --autostart is the only one accepted and may repeat; anything else
  // stops here.
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i] == AUTOSTART_OPTION) {
      autostart = true;
      continue;
    }
    platform::console_write(platform::ConsoleStream::Error,
                            "zelmo-pos --install: opci\xC3\xB3n desconocida: " + arguments[i] +
                                " (uso: zelmo-pos --install [--autostart])\n");
    platform::console_flush(platform::ConsoleStream::Error);
    // Exit code 2 marks a usage error, reported before anything is installed.
    return 2;
  }
  const auto summary = install(version, autostart);
  if (!summary) {
    platform::console_write(platform::ConsoleStream::Error,
                            "zelmo-pos --install: no se pudo instalar: " + summary.error().message + "\n");
    platform::console_flush(platform::ConsoleStream::Error);
    // Exit code 1 means the install itself failed; parts already done stay as they are.
    return 1;
  }
  platform::console_write(platform::ConsoleStream::Output, *summary);
  platform::console_flush(platform::ConsoleStream::Output);
  return 0;
}

}  // namespace zelmo::update::per_user
