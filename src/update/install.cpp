#include "update/install.hpp"

#include "platform/confined_directory.hpp"
#include "platform/detached_process.hpp"
#include "platform/fatal.hpp"
#include "update/installer_kind.hpp"
#include "update/temporary_folder.hpp"
#include "update/windows_command_line.hpp"
#include "update/zip_package.hpp"

#include <array>
#include <vector>

namespace zelmo::update {
namespace {

std::vector<std::string> arguments_without_program(const std::vector<std::string>& process_arguments) {
  if (process_arguments.empty()) return {};
  return {process_arguments.begin() + 1, process_arguments.end()};
}

InstallerCommand command_for(const UpdateOffer& offer, InstallerKind kind, const std::filesystem::path& installer,
                             const InstallPlace& place) {
  const auto arguments = arguments_without_program(offer.process_arguments);
  if (kind == InstallerKind::Msi)
    return msi_command(installer.string(), offer.install_mode, arguments, offer.installer_args, place.system_root);
  return nsis_command(installer.string(), offer.install_mode, arguments, offer.installer_args);
}

}  // namespace

InstallPlace default_install_place() { return InstallPlace{user_temporary_folder(), system_root_from_environment()}; }

UpdateResult<InstallerCommand> prepare_installer(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                                 const InstallPlace& place) {
  const auto kind = detect_installer_kind(package);
  if (!kind) return std::unexpected(kind.error());
  const auto folder = create_update_folder(place.temporary_parent, offer.product_name, offer.version);
  if (!folder) return std::unexpected(folder.error());

  if (*kind == InstallerKind::Zip) {
    if (auto extracted = extract_zip_package(package, *folder); !extracted) return std::unexpected(extracted.error());
    const auto found = find_extracted_installer(*folder);
    if (!found) return std::unexpected(found.error());
    return command_for(offer, found->kind, found->path, place);
  }

  const std::string name = installer_file_name(offer.product_name, offer.version, *kind);
  auto directory = platform::ConfinedDirectory::open(*folder);
  if (!directory) return update_fail(UpdateErrorKind::Io, directory.error().message);
  const std::array<std::string, 1> components{name};
  if (auto written = directory->write_new_file(components, std::as_bytes(package), 0700); !written)
    return update_fail(UpdateErrorKind::Io, written.error().message);
  return command_for(offer, *kind, *folder / name, place);
}

void start_installer_and_exit(const InstallerCommand& command, const std::function<void()>& pre_exit_hook) {
  if (pre_exit_hook) pre_exit_hook();
  // Failures change nothing: the process ends with status 0 either way.
#ifdef _WIN32
  (void)platform::shell_open(std::filesystem::path(std::u8string(command.file.begin(), command.file.end())),
                             command.parameter_text());
#else
  // Without a Windows shell the parameter text is split back by the Windows rules, so the
  // installer receives exactly the arguments the quoting stands for.
  (void)platform::make_executable(command.file);
  (void)platform::spawn_detached(command.file, split_windows_parameters(command.parameter_text()));
#endif
  exit_process(0);
}

UpdateError install_update(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                           const DownloadFinishedCallback& on_finish) {
  const auto package = download_package(offer, on_chunk, on_finish);
  if (!package) return package.error();
  const auto command = prepare_installer(offer, package->bytes(), default_install_place());
  if (!command) return command.error();
  start_installer_and_exit(*command, offer.pre_exit_hook);
}

}  // namespace zelmo::update
