#include "update/per_user/update_install.hpp"

#include "platform/user_folders.hpp"
#include "update/per_user/probation.hpp"
#include "update/per_user/program_folder.hpp"
#include "update/zip_package.hpp"

namespace zelmo::update {

UpdateResult<std::string> install_program_folder_update(std::string_view version, const PackageBytes& package) {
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

  const auto folder = add_version(*root, version, [&](const std::filesystem::path& staging) {
    return extract_zip_package(package, staging, ExtractRules::ProgramFolder);
  });
  if (!folder) return std::unexpected(folder.error());

  const ProbationRecord record{std::string(version), *running, ProbationRecord::Stage::Installed, 0};
  auto switched = write_probation(*root, record);
  if (switched) switched = root->switch_current(version);
  if (!switched) {
    clear_probation(*root);
    root->keep_only({*running});
    return std::unexpected(switched.error());
  }
  root->keep_only({std::string(version), *running});
  return root->current_shell().string();
}

}  // namespace zelmo::update
