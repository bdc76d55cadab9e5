/*
 * Installs a verified package as a new per-user version. It finds the version this shell runs from
 * and extracts the package through add_version, with prove_program_runs as the proof. It then
 * writes the probation record, switches current and prunes the other versions. Only a failed
 * self-check records a rejection. A failed switch removes the new folder when current still names
 * the running version.
 */
#include "update/per_user/update_install.hpp"

#include "platform/user_folders.hpp"
#include "update/per_user/probation.hpp"
#include "update/per_user/program_folder.hpp"
#include "update/per_user/self_check.hpp"
#include "update/zip_package.hpp"

namespace zelmo::update {

UpdateResult<std::string> install_program_folder_update(std::string_view version, std::string_view signature,
                                                        const PackageBytes& package) {
  using namespace per_user;
  const auto root = user_install_root();
  if (!root) return std::unexpected(root.error());
  const auto executable = platform::executable_path();
  const auto running = executable ? version_running_from(*root, *executable) : std::nullopt;
  if (!running) {
    return update_fail(UpdateErrorKind::ProgramFolder,
                       "this update installs into a per-user installation (" + root->versions().string() +
                           "), and this shell does not run from one; install the new version with "
                           "`zelmo-pos --install` from its archive instead");
  }
  // Its folder is the one this shell runs from: it is never replaced under it.
  if (*running == version)
    return update_fail(UpdateErrorKind::ProgramFolder, "version " + *running + " is the one running");

  const std::string fingerprint = signature_fingerprint(signature);
  // Set only by the proof callback, so a failure while extracting, checking or flushing never
  // counts as the package refusing to run.
  bool refused_to_run = false;
  const auto folder = add_version(
      *root, version,
      [&](const std::filesystem::path& staging) {
        return extract_zip_package(package, staging, ExtractRules::ProgramFolder);
      },
      [&](const std::filesystem::path& staging) {
        auto proved = prove_program_runs(staging);
        refused_to_run = !proved;
        return proved;
      });
  if (!folder) {
    // A package that cannot run here is not offered again (unless it is signed anew).
    if (refused_to_run) (void)write_rejection(*root, Rejection{std::string(version), fingerprint});
    return std::unexpected(folder.error());
  }

  // The probation names the running version as the one to return to and starts at stage Installed
  // with no pid or boot. It is written before current changes, so a new version that is current
  // always has its probation record.
  const ProbationRecord record{std::string(version), *running, ProbationRecord::Stage::Installed, 0, fingerprint, {}};
  auto switched = write_probation(*root, record);
  if (switched) switched = root->switch_current(version);
  if (!switched) {
    // Only when `current` still names the running version is the new one unneeded.
    if (root->current_version() == *running) {
      clear_probation(*root);
      root->keep_only({*running});
    }
    return std::unexpected(switched.error());
  }
  // Keeps the running version beside the new one, because a rollback from probation needs its
  // folder.
  root->keep_only({std::string(version), *running});
  return root->current_shell().string();
}

}  // namespace zelmo::update
