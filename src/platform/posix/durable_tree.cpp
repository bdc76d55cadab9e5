/*
 * Flushes a folder tree to disk, each regular file as it is met and then each folder from the
 * deepest up, and atomically swaps two entries. Symbolic links are neither followed nor flushed.
 */
#include "platform/durable_tree.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zelmo::platform {
namespace {

namespace fs = std::filesystem;

std::string describe(const fs::path& path, int error_number) {
  return path.string() + ": " + errno_message(error_number);
}

Result<void> sync_entry(const fs::path& path, int flags) {
  // O_NOFOLLOW makes open fail on a symbolic link rather than flushing its target.
  UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(describe(path, errno));
  if (::fsync(fd.get()) != 0) return fail(describe(path, errno));
  return {};
}

}  // namespace

Result<void> sync_folder_entries(const fs::path& folder) { return sync_entry(folder, O_DIRECTORY); }

Result<void> sync_tree(const fs::path& folder) {
  // The root is first in this list and the iterator lists each folder before its contents, so the
  // reverse walk below flushes the root last.
  std::vector<fs::path> folders{folder};
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    // symlink_status classifies a link as a link, so links are skipped along with pipes, sockets
    // and other non-regular entries.
    const auto type = entry->symlink_status(error).type();
    if (error) break;
    if (type == fs::file_type::directory) {
      folders.push_back(entry->path());
    } else if (type == fs::file_type::regular) {
      if (auto synced = sync_entry(entry->path(), 0); !synced) return synced;
    }
  }
  if (error) return fail(folder.string() + ": " + error.message());
  // Deepest first: a folder's entries are flushed after everything inside them.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto synced = sync_folder_entries(*it); !synced) return synced;
  }
  return {};
}

Result<void> exchange_entries(const fs::path& first, const fs::path& second) {
  // Both names must exist. RENAME_EXCHANGE swaps them in one step, so neither name is ever absent.
  // A failure is described with the second path.
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
    return fail(describe(second, errno));
  return {};
}

}  // namespace zelmo::platform
