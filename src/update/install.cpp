/*
 * Installs a downloaded update. install_update downloads the package and checks that its signed
 * trusted comment names the offered release. On platforms other than Windows, a program-folder zip
 * then replaces the per-user installation in place; otherwise an installer is written or extracted
 * into a new temporary folder and started, which ends the process. prepare_installer detects the
 * kind from the first bytes and refuses MSI where the place cannot run it, while
 * FolderUntilStarted removes the folder when preparation fails. start_installer_and_exit returns
 * only when the start failed.
 */
#include "update/install.hpp"

#include "log/end_reason.hpp"
#include "platform/confined_directory.hpp"
#include "platform/detached_process.hpp"
#include "platform/fatal.hpp"
#include "update/installer_kind.hpp"
#include "update/minisign.hpp"
#include "update/per_user/update_install.hpp"
#include "update/temporary_folder.hpp"
#include "update/verify/signed_release.hpp"
#include "update/windows_command_line.hpp"
#include "update/zip_package.hpp"

#include <array>
#include <system_error>
#include <vector>

namespace zelmo::update {
namespace {

std::vector<std::string> arguments_without_program(const std::vector<std::string>& process_arguments) {
  if (process_arguments.empty()) return {};
  // Drops the first process argument, so only the real arguments reach the installer command.
  return {process_arguments.begin() + 1, process_arguments.end()};
}

InstallerCommand command_for(const UpdateOffer& offer, InstallerKind kind, const std::filesystem::path& installer,
                             const InstallPlace& place) {
  const auto arguments = arguments_without_program(offer.process_arguments);
  // Only the MSI command takes the system root.
  if (kind == InstallerKind::Msi)
    return msi_command(installer.string(), offer.install_mode, arguments, offer.installer_args, place.system_root);
  return nsis_command(installer.string(), offer.install_mode, arguments, offer.installer_args);
}

std::unexpected<UpdateError> msi_refused() {
  return update_fail(UpdateErrorKind::InvalidBinaryFormat, "MSI packages can only be installed on Windows");
}

// The first bytes, enough to tell the kinds apart.
UpdateResult<InstallerKind> kind_of(const PackageBytes& package) {
  std::array<std::uint8_t, 8> head{};
  // A package shorter than 8 bytes gives a shorter read, and only the bytes actually read are
  // passed to detection.
  const auto read = package.read_at(0, head);
  if (!read) return std::unexpected(read.error());
  return detect_installer_kind(std::span(head).first(*read));
}

// Removes the update's temporary folder unless the installer in it is going to be started.
class FolderUntilStarted {
 public:
  explicit FolderUntilStarted(std::filesystem::path folder) : folder_(std::move(folder)) {}
  FolderUntilStarted(const FolderUntilStarted&) = delete;
  FolderUntilStarted& operator=(const FolderUntilStarted&) = delete;
  ~FolderUntilStarted() {
    // Errors from the removal are ignored, so the destructor never throws.
    std::error_code ignored;
    if (!kept_) std::filesystem::remove_all(folder_, ignored);
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  bool kept_ = false;
};

UpdateResult<InstallerCommand> prepare_in_folder(const UpdateOffer& offer, const PackageBytes& package,
                                                 InstallerKind kind, const std::filesystem::path& folder,
                                                 const InstallPlace& place) {
  if (kind == InstallerKind::Zip) {
    ZELMO_TRY(extract_zip_package(package, folder));
    const auto found = ZELMO_TRY(find_extracted_installer(folder));
    // For a zip, the extracted installer decides the kind, so the MSI check is made again here.
    if (found.kind == InstallerKind::Msi && !place.runs_msi) return msi_refused();
    return command_for(offer, found.kind, found.path, place);
  }

  const std::string name = installer_file_name(offer.product_name, offer.version, kind);
  auto directory = platform::ConfinedDirectory::open(folder);
  if (!directory) return update_fail(UpdateErrorKind::Io, directory.error().message);
  const std::array<std::string, 1> components{name};
  // The installer is created with mode 0700 inside the confined folder.
  auto file = directory->create_file(components, 0700);
  if (!file) return update_fail(UpdateErrorKind::Io, file.error().message);
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (std::uint64_t offset = 0; offset < package.size();) {
    const auto read = ZELMO_TRY(package.read_at(offset, buffer));
    // A read of 0 before `size()` is reached is reported as an error; without this check the loop
    // would never end.
    if (read == 0) return update_fail(UpdateErrorKind::Io, "the downloaded package ended early");
    if (auto written = platform::write_all(file->get(), std::as_bytes(std::span(buffer).first(read))); !written)
      return update_fail(UpdateErrorKind::Io, written.error().message);
    offset += read;
  }
  // The close is checked, so a late write error surfaces before the command is returned.
  if (auto closed = platform::close_checked(std::move(*file)); !closed)
    return update_fail(UpdateErrorKind::Io, closed.error().message);
  return command_for(offer, kind, folder / name, place);
}

// Whether the verified package is the release the offer names. The signature has held by
// now, so its trusted comment is the publisher's own word.
UpdateResult<void> check_offered_release(const UpdateOffer& offer, bool program_folder) {
  const auto signature = ZELMO_TRY(read_minisign_signature(offer.signature));
  // The expected signed form depends on whether the package is a program-folder archive.
  return check_signed_release(signature.trusted_comment, offer.version, offer.download_url,
                              program_folder ? SignedPackageForm::ProgramFolder : SignedPackageForm::Installer);
}

}  // namespace

InstallPlace default_install_place() {
#ifdef _WIN32
  // Windows installs can run MSI packages.
  return InstallPlace{user_temporary_folder(), system_root_from_environment(), true};
#else
  // This back end starts installers without a Windows shell, so there is no msiexec.
  return InstallPlace{user_temporary_folder(), system_root_from_environment(), false};
#endif
}

UpdateResult<InstallerCommand> prepare_installer(const UpdateOffer& offer, const PackageBytes& package,
                                                 const InstallPlace& place) {
  const auto kind = ZELMO_TRY(kind_of(package));
  if (kind == InstallerKind::Msi && !place.runs_msi) return msi_refused();
  const auto folder = ZELMO_TRY(create_update_folder(place.temporary_parent, offer.product_name, offer.version));
  // Created right after the folder exists, so every failure below removes it. keep() follows only
  // a prepared command.
  FolderUntilStarted cleanup(folder);
  auto command = prepare_in_folder(offer, package, kind, folder, place);
  if (command) cleanup.keep();
  return command;
}

UpdateError start_installer_and_exit(const InstallerCommand& command, const std::function<void()>& pre_exit_hook) {
  // The hook runs before the start, even when the start then fails.
  if (pre_exit_hook) pre_exit_hook();
#ifdef _WIN32
  auto started = platform::shell_open(std::filesystem::path(std::u8string(command.file.begin(), command.file.end())),
                                      command.parameter_text());
#else
  // Without a Windows shell the parameter text is split back by the Windows rules, so the
  // installer receives exactly the arguments the quoting stands for. Only the file this
  // update wrote or extracted is made executable.
  auto started = platform::make_executable(command.file);
  // The spawn is tried only after the file was made executable.
  if (started) started = platform::spawn_detached(command.file, split_windows_parameters(command.parameter_text()));
#endif
  if (started) {
    log::note_end_reason("se instala una actualizaci\xC3\xB3n (el instalador sigue)");
    // Success ends the process here, so the error return below is reached only when the start
    // failed.
    exit_process(0);
  }
  return UpdateError{UpdateErrorKind::InstallerStart, started.error().message};
}

UpdateResult<InstalledUpdate> install_update(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                             const DownloadFinishedCallback& on_finish) {
  const InstallPlace place = default_install_place();
  DownloadLimits limits;
  limits.stall_period = std::chrono::seconds(offer.download_stall_seconds);
  const auto file = ZELMO_TRY(download_package(offer, on_chunk, on_finish, place.temporary_parent, limits));
  const PackageBytes package(file);
  // The kind is read again from the file on disk. The && skips the archive check for anything but
  // a zip.
  const bool program_folder =
      ZELMO_TRY(kind_of(package)) == InstallerKind::Zip && ZELMO_TRY(is_program_folder_archive(package));
  // The release is checked before either install path runs.
  ZELMO_TRY(check_offered_release(offer, program_folder));
#ifndef _WIN32
  // A program folder replaces the per-user installation in place; Windows installs go through
  // an installer.
  if (program_folder) {
    auto program = ZELMO_TRY(install_program_folder_update(offer.version, offer.signature, package));
    return InstalledUpdate{std::move(program)};
  }
#endif
  const auto command = ZELMO_TRY(prepare_installer(offer, package, place));
  // On success the process has already exited, so only a start error is returned.
  return std::unexpected(start_installer_and_exit(command, offer.pre_exit_hook));
}

}  // namespace zelmo::update
