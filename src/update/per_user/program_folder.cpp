/*
 * Builds, checks and copies program folders of the per-user install. add_version creates a staging
 * folder inside versions/ and has the caller's filler fill it. It then checks the shell and
 * service files, sets permissions, runs the optional proof and flushes the folder to disk. Only
 * then does it rename or swap the folder onto versions/<version>, and a RemovedUnlessKept guard
 * deletes the staging name on every early return. copy_program_folder copies the listed entries
 * recursively through copy_entry, refusing symbolic links and special files and dropping
 * set-user-ID, set-group-ID and sticky bits.
 */
#include "update/per_user/program_folder.hpp"

#include "platform/durable_tree.hpp"
#include "update/per_user/leftovers.hpp"
#include "update/temporary_folder.hpp"

#include <system_error>

namespace zelmo::update::per_user {
namespace {

namespace fs = std::filesystem;

// Turns a failed filesystem call into an Io error that names the path, so each caller reports
// which entry failed.
std::unexpected<UpdateError> io_error(const fs::path& path, const std::error_code& error) {
  return update_fail(UpdateErrorKind::Io, path.string() + ": " + error.message());
}

// Removes a folder on every way out but the one that keeps it.
class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(fs::path path) : path_(std::move(path)) {}
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  ~RemovedUnlessKept() {
    std::error_code ignored;
    if (!kept_) fs::remove_all(path_, ignored);
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  // Set only by keep(); while it is false, the destructor removes path_ and everything under it,
  // ignoring errors because a destructor cannot report them.
  bool kept_ = false;
};

// These are the nine read, write and execute bits; masking with them drops set-user-ID,
// set-group-ID and sticky, so a copied entry never gains those bits.
constexpr fs::perms PLAIN_PERMISSIONS = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;

UpdateResult<void> copy_entry(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // symlink_status, not status, judges a link as a link without following it, so a link pointing
  // anywhere is refused rather than copied.
  const auto status = fs::symlink_status(from, error);
  if (error) return io_error(from, error);
  if (fs::is_symlink(status))
    return update_fail(UpdateErrorKind::ProgramFolder, from.string() + " is a symbolic link; a program folder holds none");
  if (fs::is_directory(status)) {
    fs::create_directory(to, error);
    if (error) return io_error(to, error);
    // An error from opening the folder or from advancing ends the loop and is reported below; a
    // child's failure returns at once, leaving the partial copy in place.
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
      if (auto copied = copy_entry(entry->path(), to / entry->path().filename()); !copied) return copied;
    }
    if (error) return io_error(from, error);
  } else if (fs::is_regular_file(status)) {
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) return io_error(to, error);
  } else {
    return update_fail(UpdateErrorKind::ProgramFolder, from.string() + " is neither a file nor a folder");
  }
  // Permissions are applied only after the contents are in place, so a source folder without owner
  // write does not stop its own children from being created.
  fs::permissions(to, status.permissions() & PLAIN_PERMISSIONS, error);
  if (error) return io_error(to, error);
  return {};
}

}  // namespace

UpdateResult<void> check_program_folder(const fs::path& folder) {
  for (const auto name : {SHELL_FILE, SERVICE_FILE}) {
    std::error_code error;
    // symlink_status makes a link named as the shell or service not count; only a regular file
    // with the owner's execute bit passes, and a missing file is refused the same way.
    const auto status = fs::symlink_status(folder / name, error);
    const bool runnable = !error && fs::is_regular_file(status) &&
                          (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (!runnable)
      return update_fail(UpdateErrorKind::ProgramFolder,
                         "the program folder has no runnable " + std::string(name) + " at its top level");
  }
  return {};
}

UpdateResult<fs::path> add_version(const InstallRoot& root, std::string_view version, const FolderFiller& fill,
                                   const FolderCheck& prove) {
  if (!is_folder_safe_version(version))
    return update_fail(UpdateErrorKind::ProgramFolder, "invalid version for a folder name: " + std::string(version));
  std::error_code error;
  fs::create_directories(root.versions(), error);
  if (error) return io_error(root.versions(), error);
  // What a killed attempt left behind would otherwise fill the disk a little more each time.
  clear_staging_leftovers(root);

  // The staging folder is made inside versions/ itself, so the later rename or swap happens within
  // one folder; the prefix is passed without its last character.
  const auto staging = create_update_folder(root.versions(), STAGING_PREFIX.substr(0, STAGING_PREFIX.size() - 1), version);
  if (!staging) return std::unexpected(staging.error());
  // From here on, every failed step returns through the guard, which deletes the staging folder,
  // so versions/ keeps no half-filled folder.
  RemovedUnlessKept staging_guard(*staging);
  if (auto filled = fill(*staging); !filled) return std::unexpected(filled.error());
  if (auto checked = check_program_folder(*staging); !checked) return std::unexpected(checked.error());
  // Program folders are the user's own, readable like any installed program.
  fs::permissions(*staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec, error);
  if (prove) {
    if (auto proved = prove(*staging); !proved) return std::unexpected(proved.error());
  }
  // On the disk before its name says it is there: after a power cut the folder is whole or absent.
  if (auto synced = platform::sync_tree(*staging); !synced)
    return update_fail(UpdateErrorKind::Io, synced.error().message);

  const fs::path destination = root.version_folder(version);
  // An existing entry of any type, not only a folder, takes the swap path.
  if (fs::symlink_status(destination, error).type() != fs::file_type::not_found) {
    // The same version again (a repair): the new folder takes the name in one swap, so the
    // name never lacks a whole folder, and the old one, now under the staging name, goes last.
    if (auto swapped = platform::exchange_entries(*staging, destination); !swapped)
      return update_fail(UpdateErrorKind::Io, swapped.error().message);
  } else {
    fs::rename(*staging, destination, error);
    if (error) return io_error(destination, error);
    // Only the rename path keeps the guard. After a swap, the staging name holds the old folder,
    // which the guard deletes when this function returns.
    staging_guard.keep();
  }
  // The versions folder's entries are flushed so the new name survives a power cut; a swapped-out
  // old folder is deleted only after this, by the guard.
  if (auto synced = platform::sync_folder_entries(root.versions()); !synced)
    return update_fail(UpdateErrorKind::Io, synced.error().message);
  return destination;
}

UpdateResult<void> copy_program_folder(const fs::path& source, const fs::path& destination) {
  // Entries absent from the source are skipped, so a source without some listed entry still copies
  // the rest; any failure of copy_entry stops the copy.
  for (const auto name : PROGRAM_FOLDER_ENTRIES) {
    std::error_code error;
    if (fs::symlink_status(source / name, error).type() == fs::file_type::not_found) continue;
    if (auto copied = copy_entry(source / name, destination / name); !copied) return copied;
  }
  return {};
}

}  // namespace zelmo::update::per_user
